#include "verbs/flow_commands.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/flow_engine/executor_control.hpp"
#include "brelk/flow_engine/layout.hpp"
#include "brelk/flow_engine/validation.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "flows/flow_create.hpp"
#include "flows/flow_events.hpp"
#include "flows/flow_logs.hpp"
#include "flows/flow_progress.hpp"
#include "flows/flow_run_nodes.hpp"
#include "flows/flow_start.hpp"
#include "sessions/hub_blocking.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs {

namespace {

namespace asio = boost::asio;

constexpr std::int32_t kLogPageLimit = 500;
constexpr double kLayoutWidth = 160.0;
constexpr double kLayoutHeight = 80.0;
constexpr const char* kMissingNodeId = "Missing nodeId.";

tov::CommandReply success() { return tov::CommandReply::success(); }

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

tov::CommandReply log_reply(const std::vector<stores::FlowLogRow>& lines) {
    tov::CommandReply reply = success();
    auto& out = reply.flow_logs.emplace();
    out.reserve(lines.size());
    for (const stores::FlowLogRow& line : lines) {
        out.push_back({.seq = line.seq,
                       .timestamp = line.timestamp,
                       .level = line.level,
                       .node_id = line.node_id,
                       .message = line.message});
    }
    return reply;
}

tov::CommandReply run_reply(tov::FlowRunView view) {
    tov::CommandReply reply = success();
    reply.flow_run = std::move(view);
    return reply;
}

Result<std::string> command_flow_path(const tov::TovCommand& command) {
    return flows::resolve_flow_path(command.project, command.flow_path.value_or(std::string{}));
}

// The document a verb works on: the inline text, else the file.
Result<flow::FlowDocument> command_document(const tov::TovCommand& command) {
    auto path = command_flow_path(command);
    if (!path) return std::unexpected(path.error());
    return flows::read_flow_source(*path, command.text);
}

std::vector<std::string> breakpoints_now(flows::FlowHub& hub, const flows::FlowRun& run) {
    return hub.with_state([&run](const flows::FlowHubState& state) {
        return breakpoints_of(state, run.flow_path());
    });
}

std::shared_ptr<flows::FlowRun> active_run(flows::FlowHub& hub, const tov::TovCommand& command) {
    auto run = find_run_for_request(hub, command.project, command);
    return run && run_is_active(*run) ? run : nullptr;
}

links::CommandOutcome start_node(const std::shared_ptr<flows::FlowHub>& hub,
                                 const tov::TovCommand& command, bool replay) {
    auto view = flows::start_run(hub, command.project, command, replay);
    if (!view) return std::unexpected(view.error());
    return run_reply(std::move(*view));
}

links::CommandOutcome cancel(flows::FlowHub& hub, const tov::TovCommand& command) {
    if (auto run = active_run(hub, command)) cancel_run(*run);
    return success();
}

links::CommandOutcome resume(flows::FlowHub& hub, const tov::TovCommand& command, bool step) {
    if (auto run = active_run(hub, command)) {
        flow::executor::debug_resume(*run->control(), step);
        if (auto channel = run->control()->resume_channel())
            static_cast<void>(channel->try_send(step));
    }
    return success();
}

links::CommandOutcome abort_run(flows::FlowHub& hub, const tov::TovCommand& command) {
    if (auto run = active_run(hub, command)) flow::executor::abort(*run->control());
    return success();
}

links::CommandOutcome set_breakpoints(flows::FlowHub& hub, const tov::TovCommand& command) {
    auto path = command_flow_path(command);
    if (!path) return std::unexpected(path.error());
    std::set<std::string, std::less<>> wanted;
    if (command.breakpoints)
        wanted.insert(command.breakpoints->begin(), command.breakpoints->end());
    hub.with_state([&](flows::FlowHubState& state) {
        state.breakpoints[flows::flow_key(*path)] = wanted;
        for (const auto& [id, run] : state.runs) {
            if (!flows::run_is_active(*run) ||
                !common::text::iequals_ascii(run->flow_path(), *path))
                continue;
            flow::executor::ExecutionControl& control = *run->control();
            for (const std::string& node : control.breakpoints()) {
                if (!wanted.contains(node)) flow::executor::set_breakpoint(control, node, false);
            }
            for (const std::string& node : wanted)
                flow::executor::set_breakpoint(control, node, true);
        }
    });
    notify_changed(hub);
    return success();
}

links::CommandOutcome logs(flows::FlowHub& hub, const tov::TovCommand& command) {
    const auto& store = hub.links().store;
    if (auto run = find_run_for_request(hub, command.project, command)) {
        auto buffered = run->with_state([&command](const flows::FlowRunState& state)
                                            -> std::optional<std::vector<stores::FlowLogRow>> {
            if (state.logs_saved) return std::nullopt;
            return page_buffered_log(state, command.offset, command.limit);
        });
        if (buffered) return log_reply(*buffered);
        if (!store) return log_reply({});
        return log_reply(
            store->query_flow_logs(run->run_id(), command.offset, command.limit, std::nullopt));
    }
    if (!has_text(command.run_id)) return log_reply({});
    auto filter = request_flow_path(command.project, command);
    if (!filter) return std::unexpected(filter.error());
    if (!store) return log_reply({});
    return log_reply(
        store->query_flow_logs(*command.run_id, command.offset, command.limit, *filter));
}

links::CommandOutcome node_output(flows::FlowHub& hub, const tov::TovCommand& command) {
    if (!has_text(command.node_id)) return fail(ErrorKind::Input, kMissingNodeId);
    const std::string& node = *command.node_id;
    tov::CommandReply reply = success();
    tov::FlowNodeOutputReply& output = reply.node_output.emplace();
    output.node_id = node;
    const auto run = find_run_for_request(hub, command.project, command);
    if (!run) return reply;
    run->with_state([&](const flows::FlowRunState& state) {
        if (const auto found = state.standard_output.find(node);
            found != state.standard_output.end()) {
            output.stdout_text = found->second;
        }
        if (const auto found = state.standard_error.find(node);
            found != state.standard_error.end()) {
            output.stderr_text = found->second;
        }
        for (const auto& [port, value] : state.output_store->outputs_of(node)) {
            output.ports.push_back(
                {.node_id = node, .port = port, .value = flows::json_value_text(value)});
        }
        if (const auto found = state.node_states.find(node); found != state.node_states.end()) {
            output.error = found->second.error;
        }
    });
    return reply;
}

links::CommandOutcome recent(flows::FlowHub& hub, const tov::TovCommand& command) {
    auto filter = request_flow_path(command.project, command);
    if (!filter) return std::unexpected(filter.error());
    tov::CommandReply reply = success();
    auto& runs = reply.flow_runs.emplace();
    if (const auto& store = hub.links().store) {
        if (auto found = store->query_flow_runs(*filter, command.limit, command.offset))
            runs = std::move(*found);
    }
    return reply;
}

links::CommandOutcome seen(flows::FlowHub& hub, const tov::TovCommand& command) {
    if (!has_text(command.flow_path)) return success();
    auto path = command_flow_path(command);
    if (!path) return std::unexpected(path.error());
    if (clear_run_outcomes(hub, command.project, *path)) notify_changed(hub);
    return success();
}

links::CommandOutcome validate(const tov::TovCommand& command) {
    auto document = command_document(command);
    if (!document) return std::unexpected(document.error());
    tov::CommandReply reply = success();
    auto& items = reply.validation.emplace();
    for (const flow::FlowDiagnostic& diagnostic : flow::validation::validate_flow(*document)) {
        const bool error = diagnostic.severity == flow::FlowDiagnostic::Severity::error;
        items.push_back({.severity = error ? "error" : "warning",
                         .code = diagnostic.code,
                         .node_id = diagnostic.nodeId,
                         .port = diagnostic.port,
                         .message = diagnostic.message});
    }
    return reply;
}

links::CommandOutcome organize(const tov::TovCommand& command) {
    auto document = command_document(command);
    if (!document) return std::unexpected(document.error());
    flow::layout::SizeMap sizes;
    for (const auto& entry : document->graph.nodes())
        sizes.emplace(entry.first, flow::layout::Size{kLayoutWidth, kLayoutHeight});
    for (const auto& [id, position] : flow::layout::auto_layout(*document, sizes, std::nullopt)) {
        document->graph.set_position(id, position);
    }
    auto text = flow::document::write_flow(*document);
    if (!text) return std::unexpected(text.error());
    tov::CommandReply reply = success();
    reply.flow_text = std::move(*text);
    return reply;
}

links::CommandOutcome create(const tov::TovCommand& command) {
    auto path = flows::create_flow_file(command.project, command.text);
    if (!path) return std::unexpected(path.error());
    tov::CommandReply reply = success();
    reply.flow_path = std::move(*path);
    return reply;
}

// The answer to "flow-run" once the run was started: its view at once, or with
// `wait` once it has ended.
asio::awaitable<links::CommandOutcome> answer_run(std::shared_ptr<flows::FlowHub> hub, bool wait,
                                                  Result<tov::FlowRunView> started) {
    if (!started) co_return std::unexpected(started.error());
    if (!wait) co_return run_reply(std::move(*started));
    const auto run = hub->with_state(
        [&started](const flows::FlowHubState& state) -> std::shared_ptr<flows::FlowRun> {
            const auto found = state.runs.find(started->run_id);
            return found == state.runs.end() ? nullptr : found->second;
        });
    if (!run) co_return run_reply(std::move(*started));
    // The answer waits for the row too: the run is then in the recent runs, and its
    // result is not held by the save and the reply at the same time. The save hands over
    // the node list it built.
    run->with_state([](flows::FlowRunState& s) { s.view_awaited = true; });
    co_await run->recorded().wait();
    tov::FlowRunView view = flows::ended_run_view(*run, breakpoints_now(*hub, *run));
    // A hook reads its verdict from the result its flow's own nodes made: what a preview was
    // shown stays in the run's record, for the person looking at the run. A result gathered
    // from several nodes reaches the hook keyed by the nodes' names, as the person knows them.
    if (run->header().trigger_source == tov::trigger_source::hook) {
        run->with_state([&view](const flows::FlowRunState& s) {
            if (!s.review_result_json) return;
            view.result_json = *s.review_result_json;
            view.has_result = view.result_json.has_value();
        });
        view.result_json = flows::named_result_json(run->header(), view.result_json);
    }
    co_return run_reply(std::move(view));
}

// Starts the run of "flow-run". Reading and checking the document is file and parsing
// work: with a session hub it runs on the hub's blocking pool, so many runs started at
// once hold up no other command.
asio::awaitable<Result<tov::FlowRunView>> start_run(const std::shared_ptr<flows::FlowHub>& hub,
                                                    const tov::TovCommand& command,
                                                    sessions::SessionHub* pool) {
    const auto start = [&hub, &command] {
        return flows::start_triggered_run(hub, command.project, command);
    };
    if (!pool) co_return start();
    co_return co_await sessions::run_on_hub_pool(*pool, start);
}

// "flow-run": the run's view at once, or with `wait` once it has ended.
asio::awaitable<links::CommandOutcome> run_flow(std::shared_ptr<flows::FlowHub> hub,
                                                tov::TovCommand command,
                                                sessions::SessionHub* pool) {
    command.trigger_id.reset();
    auto started = co_await start_run(hub, command, pool);
    co_return co_await answer_run(std::move(hub), command.wait, std::move(started));
}

using FlowHubPtr = std::shared_ptr<flows::FlowHub>;

// A flow verb and what answers it: at once (`serve`), or, for "flow-run", by starting a
// run that the answer may wait for (`start`, given the session hub whose pool does the
// slow part of the start, or none to do it in place).
struct FlowVerb {
    std::string_view name;
    links::CommandOutcome (*serve)(const FlowHubPtr& hub, const tov::TovCommand& command) = nullptr;
    asio::awaitable<links::CommandOutcome> (*start)(FlowHubPtr hub, tov::TovCommand command,
                                                    sessions::SessionHub* pool) = nullptr;
};

constexpr std::array kFlowVerbs{
    FlowVerb{tov::verbs::flow_run, nullptr, &run_flow},
    FlowVerb{tov::verbs::flow_run_node,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return start_node(hub, command, false);
             }},
    FlowVerb{tov::verbs::flow_replay_node,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return start_node(hub, command, true);
             }},
    FlowVerb{tov::verbs::flow_cancel,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return cancel(*hub, command);
             }},
    FlowVerb{tov::verbs::flow_debug_continue,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return resume(*hub, command, false);
             }},
    FlowVerb{tov::verbs::flow_debug_step,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return resume(*hub, command, true);
             }},
    FlowVerb{tov::verbs::flow_debug_abort,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return abort_run(*hub, command);
             }},
    FlowVerb{tov::verbs::flow_breakpoints,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return set_breakpoints(*hub, command);
             }},
    FlowVerb{
        tov::verbs::flow_logs,
        [](const FlowHubPtr& hub, const tov::TovCommand& command) { return logs(*hub, command); }},
    FlowVerb{tov::verbs::flow_node_output,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return node_output(*hub, command);
             }},
    FlowVerb{tov::verbs::flow_recent,
             [](const FlowHubPtr& hub, const tov::TovCommand& command) {
                 return recent(*hub, command);
             }},
    FlowVerb{
        tov::verbs::flow_seen,
        [](const FlowHubPtr& hub, const tov::TovCommand& command) { return seen(*hub, command); }},
    FlowVerb{tov::verbs::flow_validate,
             [](const FlowHubPtr&, const tov::TovCommand& command) { return validate(command); }},
    FlowVerb{tov::verbs::flow_organize,
             [](const FlowHubPtr&, const tov::TovCommand& command) { return organize(command); }},
    FlowVerb{tov::verbs::flow_create,
             [](const FlowHubPtr&, const tov::TovCommand& command) { return create(command); }},
};

constexpr std::array kFlowVerbNames = verb_names_of(kFlowVerbs);

// One flow verb by its row; `pool` as for a row's `start`.
asio::awaitable<links::CommandOutcome> run_flow_verb(FlowHubPtr hub, tov::TovCommand command,
                                                     sessions::SessionHub* pool) {
    const FlowVerb* verb = find_verb(kFlowVerbs, command.action);
    if (!verb) co_return fail(ErrorKind::Input, tov::tov_text::text("UnknownFlowCommand"));
    if (verb->start) co_return co_await verb->start(std::move(hub), std::move(command), pool);
    co_return verb->serve(hub, command);
}

}  // namespace

std::vector<stores::FlowLogRow> page_buffered_log(const flows::FlowRunState& state,
                                                  std::int32_t offset, std::int32_t limit) {
    // The lines on their way to the store hold the log-limit line already; the buffer's is
    // made when the page reaches it.
    const std::vector<stores::FlowLogRow>& lines =
        state.storing_log ? *state.storing_log : state.log_lines;
    const bool limit_line = !state.storing_log && state.dropped_log_lines > 0;
    const auto length = static_cast<std::int64_t>(lines.size());
    const std::int64_t total = limit_line ? length + 1 : length;
    const std::int64_t start = std::clamp<std::int64_t>(offset, 0, total);
    const std::int64_t lim = std::clamp<std::int64_t>(limit, 1, kLogPageLimit);
    const std::int64_t count = std::min(std::max<std::int64_t>(length - start, 0), lim);
    std::vector<stores::FlowLogRow> page(lines.begin() + start, lines.begin() + start + count);
    if (limit_line && start + count <= length && count < lim) {
        page.push_back(flows::log_limit_line(state.log_sequence + 1, state.dropped_log_lines));
    }
    return page;
}

Result<stores::FlowRunFilter> request_flow_path(std::string_view project,
                                                const tov::TovCommand& command) {
    stores::FlowRunFilter filter;
    filter.project = std::string(project);
    if (command.flow_path && !common::text::is_blank(*command.flow_path)) {
        auto path = flows::resolve_flow_path(project, *command.flow_path);
        if (!path) return std::unexpected(path.error());
        filter.flow_path = std::move(*path);
    }
    filter.trigger_id = command.trigger_id;
    return filter;
}

std::shared_ptr<flows::FlowRun> find_run_for_request(flows::FlowHub& hub, std::string_view project,
                                                     const tov::TovCommand& command) {
    if (has_text(command.run_id)) {
        auto filter = request_flow_path(project, command);
        if (!filter) return nullptr;
        return hub.with_state(
            [&](const flows::FlowHubState& state) -> std::shared_ptr<flows::FlowRun> {
                const auto found = state.runs.find(*command.run_id);
                if (found == state.runs.end()) return nullptr;
                const flows::FlowRun& run = *found->second;
                if (!common::text::iequals_ascii(run.project(), project)) return nullptr;
                if (filter->flow_path &&
                    !common::text::iequals_ascii(run.flow_path(), *filter->flow_path))
                    return nullptr;
                if (filter->trigger_id && run.header().trigger_id != filter->trigger_id)
                    return nullptr;
                return found->second;
            });
    }
    if (!command.flow_path) return nullptr;
    auto path = flows::resolve_flow_path(project, *command.flow_path);
    if (!path) return nullptr;
    return hub.with_state([&](const flows::FlowHubState& state) -> std::shared_ptr<flows::FlowRun> {
        const auto found = state.latest_by_flow.find(flows::flow_key(*path));
        if (found == state.latest_by_flow.end()) return nullptr;
        return common::text::iequals_ascii(found->second->project(), project) ? found->second
                                                                              : nullptr;
    });
}

asio::awaitable<links::CommandOutcome> handle_flow_command(tov::TovCommand command,
                                                           std::shared_ptr<flows::FlowHub> hub) {
    co_return co_await run_flow_verb(std::move(hub), std::move(command), nullptr);
}

std::span<const std::string_view> flow_verb_names() { return kFlowVerbNames; }

links::VerbHandler command_handler() {
    return [](sessions::SessionHub& hub,
              const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        std::shared_ptr<flows::FlowHub> flows = hub.services().flows;
        if (!flows) co_return fail(ErrorKind::Input, tov::tov_text::text("UnknownFlowCommand"));
        co_return co_await run_flow_verb(std::move(flows), command, &hub);
    };
}

}  // namespace brelk::host::verbs
