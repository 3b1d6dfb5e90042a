#include "brelk/nodes/flow_nodes.hpp"

#include "brelk/common/text.hpp"
#include "brelk/core/flow_port_variable.hpp"
#include "declared_ports.hpp"
#include "shared_looks.hpp"

namespace brelk::nodes {

using namespace looks;

namespace {

constexpr std::string_view kFlowResult = "flow.result";

ReadOnlyList<std::string> policies() {
    static const auto list = List({"all", "any"});
    return list;
}

}  // namespace

FlowInputNode::FlowInputNode()
    : CatalogueNode(
          {"flow.input", "Flow Input",
           "Declares named, typed flow variables; seeded by the invocation.", "Input", "input"},
          {{.Name = "artifacts",
            .Label = "Variables",
            .Editor = ParameterEditor::VariableList,
            .Description = "Named values exposed as individual output ports."}}) {
    SetOutputs(ResolveOutputs(DefaultParameters()));
}

ReadOnlyList<PortDescriptor> FlowInputNode::ResolveOutputs(const ParameterMap& parameters) const {
    return DeclaredPorts(ParameterText(parameters, "artifacts"),
                         [](std::string_view line) -> std::optional<PortDescriptor> {
                             const auto variable = core::FlowPortVariable::TryParse(line);
                             if (!variable) return std::nullopt;
                             return PortDescriptor{
                                 variable->Name, variable->Kind, variable->Required, 1, false, 1};
                         });
}

std::vector<std::string> FlowInputNode::Lines(std::optional<std::string_view> text) {
    std::vector<std::string> lines;
    const std::string_view all = text.value_or("");
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = all.find_first_of("\r\n", start);
        const auto piece = common::text::trim(
            all.substr(start, end == std::string_view::npos ? end : end - start));
        if (!piece.empty()) lines.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

FlowResultNode::FlowResultNode()
    : CatalogueNode({std::string(kFlowResult), "Flow Result",
                     "Aggregates the flow's single official result.", "Output", "output"},
                    {{.Name = "policy", .Label = "Policy", .Editor = Choice, .Choices = policies()},
                     {.Name = "shape", .Hidden = true},
                     {.Name = "fields",
                      .Label = "Parameters",
                      .Editor = ParameterEditor::VariableList,
                      .Description = "Named values accepted through individual typed input ports.",
                      .AllowOptional = false},
                     {.Name = "inputCount", .Hidden = true}}) {
    SetInputs(ResolveInputs(DefaultParameters()));
}

ReadOnlyList<PortDescriptor> FlowResultNode::ResolveInputs(const ParameterMap& parameters) const {
    if (Shape(parameters) == "list") return HostInputs(kFlowResult, parameters);
    return DeclaredPorts(ParameterText(parameters, "fields"),
                         [](std::string_view line) -> std::optional<PortDescriptor> {
                             const auto variable = core::FlowPortVariable::TryParse(line);
                             if (!variable || !variable->Required) return std::nullopt;
                             return PortDescriptor{
                                 variable->Name, variable->Kind, true, 1, false, 0};
                         });
}

std::string FlowResultNode::Shape(const ParameterMap& parameters) {
    return std::string(ParameterText(parameters, "shape").value_or("object"));
}

int FlowResultNode::InputCount(const ParameterMap& parameters) {
    return nodes::InputCount(parameters, 1, 1);
}

FlowRunNode::FlowRunNode(std::shared_ptr<IProcessRunner> processRunner,
                         EnvironmentLookup environment, ExecutablePathSource currentExecutable)
    : CatalogueNode(
          {"flow.run", "Run Subflow",
           "Runs an entire .brelkflow as a separate host brelk process (no container) and parses "
           "the inner "
           "run's JSON result.",
           "Subflows", "subflow"},
          {{.Name = "flow",
            .Label = "Inner flow",
            .Editor = Path,
            .Required = true,
            .IsFlowReference = true},
           {.Name = "brelkPath", .Label = "brelk executable (blank = auto)", .Editor = Path},
           {.Name = "workingDirectory", .Label = "Working directory", .Editor = Path},
           TimeoutOrNone(),
           FailOnNonZeroExit(),
           {.Name = "maxDepth", .Label = "Max subflow depth", .Editor = Number}}),
      process_runner_(std::move(processRunner)),
      environment_(environment ? std::move(environment) : ProcessEnvironment()),
      current_executable_(currentExecutable ? std::move(currentExecutable) : OwnExecutablePath()) {}

FileReadNode::FileReadNode(std::shared_ptr<IFileSystem> fileSystem)
    : CatalogueNode(
          {"file.read", "Read File",
           "Reads a file from disk and outputs its content as text (utf-8) or base64 (binary).",
           "File", "file-read"},
          {{.Name = "path", .Label = "Path", .Editor = Path, .Description = kOverriddenByPath},
           {.Name = "encoding", .Label = "Encoding"}}),
      file_system_(std::move(fileSystem)) {}

FileWriteNode::FileWriteNode(std::shared_ptr<IFileSystem> fileSystem)
    : CatalogueNode({"file.write", "Write File",
                     "Writes incoming content to a file (overwrite or append; utf-8 or base64). "
                     "path='-' passes content "
                     "through to the result instead of touching disk.",
                     "File", "file-write"},
                    {{.Name = "path",
                      .Label = "Path",
                      .Editor = Path,
                      .Required = true,
                      .Description = kOverriddenByPath},
                     {.Name = "append", .Label = "Append", .Editor = Bool},
                     {.Name = "createDirectories", .Label = "Create directories", .Editor = Bool},
                     {.Name = "encoding", .Label = "Encoding"}}),
      file_system_(std::move(fileSystem)) {}

}  // namespace brelk::nodes
