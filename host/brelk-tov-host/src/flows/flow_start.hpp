#pragma once

// Starting the flow hub's runs: a whole flow ("flow-run", routines, hooks) or one node of
// it ("flow-run-node", "flow-replay-node"). A start checks the request, reads the document,
// registers one run in "running" and hands it to its run task; it returns the run's view at
// once.
//
//     auto view = flows::start_triggered_run(hub, project, command);   // whole flow
//     auto one = flows::start_run(hub, project, command, /*replay=*/true);
//     if (!view) reply.error = view.error().message;   // "FlowHub is closed." ...
//
// Every check that can fail comes before the hub changes; a start after the hub closed
// leaves no run behind.

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/flows/flow_document_cache.hpp"

namespace brelk::host::flows {

class FlowHub;

using FlowVariables = std::map<std::string, std::string, std::less<>>;
using FlowInputs = std::map<std::string, std::optional<nlohmann::json>, std::less<>>;

// The document of a run: the inline text when one is given (even an empty one), else the
// file read as UTF-8 (invalid bytes replaced). A read failure gives the system's text, a
// refused document the reader's message.
Result<flow::FlowDocument> read_flow_source(const std::string& path,
                                            const std::optional<std::string>& text);
// The same through the cache of parsed files: while the file's bytes stay the same, the
// document parsed from them before. Inline text is parsed each time.
Result<std::shared_ptr<const flow::FlowDocument>> read_flow_source(
    FlowDocumentCache& cache, const std::string& path, const std::optional<std::string>& text);

// The document's trimmed name when not blank, else the file name without its extension,
// else "flow".
std::string flow_name_of(const flow::FlowDocument& document, std::string_view path);

// The trimmed trigger source when not blank, else "manual".
std::string trigger_source_of(const std::optional<std::string>& trigger_source);

// The nodes no connection leaves: their outputs make up a run's result when the execution
// yields no result value.
std::set<std::string, std::less<>> result_node_ids(const flow::FlowDocument& document);

// What a whole-flow run needs of its flow's nodes, found in one walk over them: the first
// flow.input node in id order (as the executor seeds it) and the result nodes.
struct FlowShape {
    const flow::NodeModel* entry = nullptr;  // in the document; none without a flow.input node
    std::set<std::string, std::less<>> result_node_ids;
};
FlowShape flow_shape(const flow::FlowDocument& document);

// What a whole-flow run is fed: values on the flow.input node's ports, and the variables.
struct RunArguments {
    FlowInputs inputs;
    FlowVariables variables;
};

// With a flow.input node, every input becomes a flow input (a JSON string); a "file"
// trigger passes only the inputs that node declares and also hands all of them over as
// variables, as does a flow without a flow.input node. Variables: the document's, then
// those inputs, then the command's, a later one replacing an earlier of the same name.
RunArguments run_arguments(const flow::FlowDocument& document, std::string_view trigger_source,
                           const std::optional<tov::codec::TextMap>& inputs,
                           const std::optional<tov::codec::TextMap>& variables);
// The same with the document's entry node already found (flow_shape).
RunArguments run_arguments(const flow::FlowDocument& document, const flow::NodeModel* entry,
                           std::string_view trigger_source,
                           const std::optional<tov::codec::TextMap>& inputs,
                           const std::optional<tov::codec::TextMap>& variables);

// Starts a whole-flow run of the command's flow file. Breakpoints stop it only when it is
// started by hand ("manual", no trigger id); a command's breakpoint list replaces the
// flow's stored set first.
Result<tov::FlowRunView> start_triggered_run(const std::shared_ptr<FlowHub>& hub,
                                             std::string_view project,
                                             const tov::TovCommand& command);

// Starts a run of the command's node alone ("Missing nodeId." without one). A replay reads
// and extends the output store of the flow's latest run; a run-node run gets a new one and
// the command's inputs as JSON strings. Single-node runs never stop at breakpoints.
Result<tov::FlowRunView> start_run(const std::shared_ptr<FlowHub>& hub, std::string_view project,
                                   const tov::TovCommand& command, bool replay);

}  // namespace brelk::host::flows
