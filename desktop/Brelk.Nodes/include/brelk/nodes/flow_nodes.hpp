#pragma once

// The kinds that give a flow a contract and let one flow run another, and the two file
// kinds. The entry declares the flow's variables, one output each; the result declares the
// values it accepts, one input each, or a numbered list of inputs.
//
//     FlowInputNode().ResolveOutputs({{"artifacts", "a:Text\nb?"}});   // a (Text), b? (Json)
//     FlowResultNode().ResolveInputs({{"shape", "list"}, {"inputCount", "3"}});   // in1 .. in3

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/nodes/catalogue_node.hpp"
#include "brelk/nodes/services.hpp"

namespace brelk::nodes {

class FlowInputNode final : public CatalogueNode,
                            public core::IDynamicOutputs,
                            public core::IFlowEntry {
  public:
    FlowInputNode();
    // One output per declaration of `artifacts` that reads, the first of a repeated name.
    ReadOnlyList<PortDescriptor> ResolveOutputs(const ParameterMap& parameters) const override;

    // The declaration lines of a list value: split at every CR and LF, trimmed, blank lines
    // dropped, in order.
    static std::vector<std::string> Lines(std::optional<std::string_view> text);
};

class FlowResultNode final : public CatalogueNode,
                             public core::IDynamicPorts,
                             public core::IFlowResult {
  public:
    FlowResultNode();
    // "list": inputs in1 .. inN; any other shape: one input per required declaration of
    // `fields` that reads, the first of a repeated name.
    ReadOnlyList<PortDescriptor> ResolveInputs(const ParameterMap& parameters) const override;

    // `shape`, or "object" when missing or null.
    static std::string Shape(const ParameterMap& parameters);
    // The list shape's number of inputs: 1 to 64.
    static int InputCount(const ParameterMap& parameters);
};

class FlowRunNode final : public CatalogueNode {
  public:
    explicit FlowRunNode(std::shared_ptr<IProcessRunner> processRunner,
                         EnvironmentLookup environment = {},
                         ExecutablePathSource currentExecutable = {});

  private:
    std::shared_ptr<IProcessRunner> process_runner_;
    EnvironmentLookup environment_;
    ExecutablePathSource current_executable_;
};

class FileReadNode final : public CatalogueNode {
  public:
    explicit FileReadNode(std::shared_ptr<IFileSystem> fileSystem);

  private:
    std::shared_ptr<IFileSystem> file_system_;
};

class FileWriteNode final : public CatalogueNode {
  public:
    explicit FileWriteNode(std::shared_ptr<IFileSystem> fileSystem);

  private:
    std::shared_ptr<IFileSystem> file_system_;
};

}  // namespace brelk::nodes
