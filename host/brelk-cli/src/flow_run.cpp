/*
 * Runs a flow file from start to finish inside the calling process and turns the outcome into an
 * exit code with text for standard output or standard error. run_flow reads the document, types
 * the inputs by the ports of the flow.input node, builds an executor and hands it to execute,
 * which drives it on a private io_context. Both the Git service and the blocking pool are locals
 * of run_flow and are reached by reference or pointer from the runtime context, so they must stay
 * alive until execute returns.
 */
#include "brelk/cli/flow_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <map>

#include "brelk/cli/flow_contract.hpp"
#include "brelk/common/blocking.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/flow_engine/executor_loop.hpp"
#include "brelk/flow_engine/node_task.hpp"
#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/tov_git/reachability.hpp"
#include "brelk/tov_git/service.hpp"

namespace brelk::cli::flow_run {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kBlockingThreads = 4;

// Without a usable Git installation the error is passed on and no count is attempted, so a caller
// can tell "unknown" from a loss of zero.
Result<std::uint32_t> lost_commits(brelk::git::GitService& service,
                                   const flow::GitRefChange& change) {
    auto install = brelk::git::require_git(service);
    if (!install) return std::unexpected(install.error());
    return brelk::git::planned_loss(service, *install, change.folder,
                                    {.removed_worktree = change.removed_worktree,
                                     .head_moves = change.head_moves,
                                     .dropped_refs = change.dropped_refs,
                                     .kept_revisions = change.kept_revisions});
}

// A failure leaves standard output empty, so a script that captures the result gets no error text
// mixed into it.
RunOutcome failed(std::string text) {
    if (!text.ends_with('\n')) text += '\n';
    return {1, {}, std::move(text)};
}

// Bytes that are not valid UTF-8 are replaced; with the default handler dump() would throw on
// them. An indent of -1 gives one line without line breaks.
std::string dump(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The kinds of the flow.input ports, by name.
std::map<std::string, flow::PortKind, std::less<>> input_kinds(const flow::FlowDocument& document) {
    std::map<std::string, flow::PortKind, std::less<>> kinds;
    // Stops at the first flow.input node, the same one that the contract describes. emplace keeps
    // the first kind if a port name occurs twice.
    for (const auto& [id, node] : document.graph.nodes()) {
        if (node.typeId != "flow.input") continue;
        for (const auto& port : node.outputs) kinds.emplace(port.Name, port.Kind);
        break;
    }
    return kinds;
}

// A value for a JSON port is read as JSON when it parses; every other value is text.
json input_value(const std::map<std::string, flow::PortKind, std::less<>>& kinds,
                 const std::string& name, const std::string& text) {
    // On a JSON port the text {"a":1} becomes an object, while {a does not parse and stays a
    // string. On a text port 42 stays the string "42". A name without a port is also kept as text.
    const auto kind = kinds.find(name);
    if (kind != kinds.end() && kind->second == flow::PortKind::json) {
        auto parsed = json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
    }
    return text;
}

// Runs the executor to its end on this thread; SIGINT and SIGTERM cancel it.
Result<flow::executor::ExecutionReport> execute(flow::executor::Executor executor) {
    asio::io_context io;
    common::CancellationToken cancel;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Cancelling the signal set also calls this handler, with an error set; only a real signal may
    // cancel the run.
    signals.async_wait([cancel](const boost::system::error_code& error, int) mutable {
        if (!error) cancel.cancel();
    });
    // Empty until the completion handler below has stored a report or an error. The handler
    // captures it by reference, which holds because io.run() returns before this function does.
    std::optional<Result<flow::executor::ExecutionReport>> result;
    asio::co_spawn(io, flow::executor::Executor::run(std::move(executor), cancel),
                   [&](std::exception_ptr error, Result<flow::executor::ExecutionReport> report) {
                       if (error) {
                           try {
                               std::rethrow_exception(error);
                           } catch (const std::exception& e) {
                               result.emplace(fail(ErrorKind::Internal, e.what()));
                           }
                       } else {
                           result.emplace(std::move(report));
                       }
                       // The pending signal wait counts as work for the io_context. Without this
                       // cancel, io.run() would keep waiting for a signal after the flow had
                       // ended.
                       signals.cancel();
                   });
    io.run();
    if (!result) return fail(ErrorKind::Internal, "The flow run ended without a result.");
    return std::move(*result);
}

}  // namespace

RunOutcome run_flow(const commands::RunRequest& request,
                    const std::optional<std::string>& piped_input) {
    auto document = flow_contract::read_flow_file(request.path);
    if (!document) return failed(document.error().message);
    std::error_code ec;
    // The flow's own folder, not the working directory, is the base for the run: flows/a.yaml
    // started from /w gives /w/flows.
    const fs::path base = fs::absolute(request.path, ec).parent_path();
    const auto kinds = input_kinds(*document);

    std::map<std::string, std::optional<json>, std::less<>> inputs;
    // Piped text fills the input "request" first, so an explicit input of that name replaces it in
    // the loop below.
    if (piped_input) inputs["request"] = input_value(kinds, "request", *piped_input);
    for (const auto& [name, text] : request.inputs) inputs[name] = input_value(kinds, name, text);

    // A git node's change is counted as the host counts it, by the same Git service.
    brelk::git::GitService git_service;
    // Declared after git_service and before the context, so on return the context goes first, then
    // the pool, then the service.
    common::BlockingPool pool(kBlockingThreads);
    const auto context = flow::make_runtime_context(
        {.blocking = &pool, .lost_commits = [&git_service](const flow::GitRefChange& change) {
             return lost_commits(git_service, change);
         }});

    flow::executor::ExecutorSetup setup;
    // Moves the document away; the kinds had to be taken from it before this. From here on the
    // flow is read through setup.flow, as the next lines do.
    setup.flow = std::make_shared<const flow::FlowDocument>(std::move(*document));
    setup.base_directory = base.string();
    setup.variables = setup.flow->variables;
    setup.inputs = std::move(inputs);
    setup.limits.output_mode = 1;
    setup.observer =
        std::make_shared<const flow::ExecutionObserver>([](const flow::ExecutionEvent&) {});
    setup.control = flow::executor::ExecutionControl::create();
    setup.runner = flow::executor::node_runner(context, base.string());
    auto executor = flow::executor::Executor::create(std::move(setup));
    if (!executor) return failed(executor.error().message);

    auto report = execute(std::move(*executor));
    if (!report) return failed(report.error().message);
    if (report->failed) {
        std::string text = "The flow failed";
        if (report->error_node_id) text += " at node '" + *report->error_node_id + "'";
        return failed(text + ": " + report->error.value_or("unknown error"));
    }
    // A flow that ends without a result value yields JSON null, which prints as "null" in both
    // output forms.
    const json result = report->result_value.value_or(json());
    if (request.json_output) return {0, dump(result, -1) + "\n", {}};
    // A string result is printed bare, without quotes or escapes; with json_output the same string
    // comes out quoted.
    if (result.is_string()) {
        std::string text = result.get<std::string>();
        if (!text.ends_with('\n')) text += '\n';
        return {0, std::move(text), {}};
    }
    return {0, dump(result, 2) + "\n", {}};
}

}  // namespace brelk::cli::flow_run
