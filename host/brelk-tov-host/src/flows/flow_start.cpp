/*
 * Turns a command into a registered run and a detached task that carries it out. Both starts read
 * the flow file first, then check and register under the hub's lock, then build the view and
 * announce the run, and spawn the task last. The order matters: file work stays out of the lock, a
 * closed hub registers nothing, and the returned view is taken before the task can change the run.
 * Whole flows get inputs and variables from `run_arguments`; single nodes get theirs in
 * `start_run`.
 */
#include "flows/flow_start.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <filesystem>
#include <string_view>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/execution_state.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "flows/flow_events.hpp"
#include "flows/flow_run_nodes.hpp"
#include "flows/flow_run_task.hpp"

namespace brelk::host::flows {

namespace asio = boost::asio;

namespace {

// The first flow.input node in id order, as the executor seeds it.
const flow::NodeModel* flow_input_node(const flow::FlowDocument& document) {
    for (const auto& [id, node] : document.graph.nodes()) {
        if (flow::nodes::is_flow_input(node.typeId)) return &node;
    }
    return nullptr;
}

// Later entries win: a name already in `into` takes the new value, so the order of the calls sets
// the precedence.
void merge(FlowVariables& into, const std::optional<tov::codec::TextMap>& entries) {
    if (!entries) return;
    for (const auto& [name, value] : *entries) into.insert_or_assign(name, value);
}

// A run's task, its node tasks and their completions stay on one strand of the executor: a
// node that answers at once hands its result to the run on the same thread, instead of
// waking another worker for every node and every completion.
asio::strand<asio::any_io_executor> run_strand(const FlowHub& hub) {
    // Each call makes a new strand, so separate runs can still proceed in parallel. `tasks` is
    // dereferenced unchecked: call this only after registration has found it set.
    return asio::make_strand(hub.links().tasks->executor);
}

// The answer both when the hub is closed and when it has no task runtime.
Result<tov::FlowRunView> closed() { return fail(ErrorKind::Closed, kFlowHubClosedMessage); }

// The resolved flow file and its document, read before the hub is locked.
struct FlowSource {
    std::string path;
    std::shared_ptr<const flow::FlowDocument> document;
};

Result<FlowSource> read_source(FlowHub& hub, std::string_view project,
                               const tov::TovCommand& command, bool needs_node) {
    auto path = resolve_flow_path(project, command.flow_path.value_or(std::string()));
    if (!path) return std::unexpected(path.error());
    // Checked before the file is read. `start_run` relies on this when it dereferences
    // `command.node_id` later.
    if (needs_node && (!command.node_id || command.node_id->empty()))
        return fail(ErrorKind::Input, "Missing nodeId.");
    auto document = read_flow_source(hub.documents(), *path, command.text);
    if (!document) return std::unexpected(document.error());
    return FlowSource{std::move(*path), std::move(*document)};
}

// Registers the run in both maps and keeps the flow's breakpoints for its view.
struct Registered {
    std::shared_ptr<FlowRun> run;
    std::vector<std::string> breakpoints;
};

// Called once the registration's `with_state` has returned, so neither the view nor the
// notification happens under the hub's lock.
tov::FlowRunView announce(FlowHub& hub, const Registered& registered) {
    auto view = run_view(*registered.run, registered.breakpoints);
    notify_changed(hub);
    return view;
}

FlowRunTask task_for(const std::shared_ptr<FlowHub>& hub, std::shared_ptr<FlowRun> run,
                     const FlowSource& source, std::string_view project, FlowVariables variables) {
    // Needs `tasks` to be set, as registration has checked. The task shares ownership of hub, run
    // and document, so they outlive the start that spawned it.
    const FlowTaskRuntime& runtime = *hub->links().tasks;
    return FlowRunTask{.hub = hub,
                       .run = std::move(run),
                       .document = source.document,
                       .base_directory = std::string(project),
                       .variables = std::move(variables),
                       .context = runtime.context,
                       .blocking = runtime.blocking};
}

// A flow file's bytes as a document. Valid UTF-8, as a flow file almost always is, is read as
// it stands, without a copy; invalid bytes are replaced.
Result<flow::FlowDocument> parse_flow_file(const std::string& bytes) {
    if (common::text::is_valid_utf8(bytes)) return flow::document::read_flow(bytes);
    return flow::document::read_flow(common::text::sanitize_utf8(bytes));
}

}  // namespace

Result<flow::FlowDocument> read_flow_source(const std::string& path,
                                            const std::optional<std::string>& text) {
    // Given text replaces the file's content entirely: the path is not read, and the UTF-8 repair
    // for file bytes is not applied.
    if (text) return flow::document::read_flow(*text);
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return parse_flow_file(*bytes);
}

Result<std::shared_ptr<const flow::FlowDocument>> read_flow_source(
    FlowDocumentCache& cache, const std::string& path, const std::optional<std::string>& text) {
    // Text from the command bypasses the cache, so a document that may differ from the file is
    // never stored under the file's path.
    if (text) {
        auto document = flow::document::read_flow(*text);
        if (!document) return std::unexpected(document.error());
        return std::make_shared<const flow::FlowDocument>(std::move(*document));
    }
    auto bytes = platform::read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    return cache.find_or_parse(path, std::move(*bytes), parse_flow_file);
}

// A metadata name of " Nightly " gives "Nightly". With a blank or absent name the path decides,
// losing only its last extension: "jobs/build.flow.json" gives "build.flow". An empty stem gives
// "flow".
std::string flow_name_of(const flow::FlowDocument& document, std::string_view path) {
    if (document.metadata.name && !common::text::is_blank(*document.metadata.name))
        return std::string(common::text::trim(*document.metadata.name));
    std::string stem = std::filesystem::path(std::string(path)).stem().string();
    return stem.empty() ? "flow" : stem;
}

// Trimming matters because callers compare the result exactly: " file " must become "file" for
// `run_arguments` to see a file trigger.
std::string trigger_source_of(const std::optional<std::string>& trigger_source) {
    if (!trigger_source || common::text::is_blank(*trigger_source))
        return std::string(tov::trigger_source::manual);
    return std::string(common::text::trim(*trigger_source));
}

// Finds the entry node and the nodes no connection leaves. With nodes a, b, c and connections a to
// b and a to c, `sources` is {a, a}: a matches and is left out, then the walk skips both copies,
// and b and c become results. `entry` points into the document, so the shape must not be used
// after the document is gone.
FlowShape flow_shape(const flow::FlowDocument& document) {
    // The nodes some connection leaves, in id order: the nodes come in that order too, so one
    // walk over both tells them apart.
    std::vector<std::string_view> sources;
    sources.reserve(document.graph.connections().size());
    for (const auto& [id, connection] : document.graph.connections())
        sources.push_back(connection.fromNode);
    // The walk below only moves forward, so it needs the sources in the same order as the node
    // ids. Unsorted, it could step past a source and take its node for a result.
    std::sort(sources.begin(), sources.end());
    auto source = sources.begin();
    FlowShape shape;
    for (const auto& [id, node] : document.graph.nodes()) {
        if (shape.entry == nullptr && flow::nodes::is_flow_input(node.typeId)) shape.entry = &node;
        while (source != sources.end() && *source < id) ++source;
        // Each terminal node goes in at the end.
        if (source == sources.end() || *source != id)
            shape.result_node_ids.emplace_hint(shape.result_node_ids.end(), id);
    }
    return shape;
}

std::set<std::string, std::less<>> result_node_ids(const flow::FlowDocument& document) {
    return flow_shape(document).result_node_ids;
}

RunArguments run_arguments(const flow::FlowDocument& document, std::string_view trigger_source,
                           const std::optional<tov::codec::TextMap>& inputs,
                           const std::optional<tov::codec::TextMap>& variables) {
    return run_arguments(document, flow_input_node(document), trigger_source, inputs, variables);
}

// Command inputs go to the entry node, to the variables, or to both. Say the inputs are {path,
// extra} and the entry has only the output path. A file trigger seeds path alone and puts both
// names in the variables; another trigger seeds both and adds no variables. Without an entry node,
// both become variables whatever the trigger.
RunArguments run_arguments(const flow::FlowDocument& document, const flow::NodeModel* entry,
                           std::string_view trigger_source,
                           const std::optional<tov::codec::TextMap>& inputs,
                           const std::optional<tov::codec::TextMap>& variables) {
    RunArguments arguments;
    // Precedence rises from here: the document's values, then inputs that double as variables,
    // then the command's own variables.
    arguments.variables = document.variables;
    const bool has_inputs = inputs && !inputs->empty();
    const bool from_file = trigger_source == tov::trigger_kind::file;
    if (has_inputs) {
        if (entry) {
            for (const auto& [name, value] : *inputs) {
                if (!from_file || entry->output(name) != nullptr)
                    arguments.inputs.emplace(name, nlohmann::json(value));
            }
        }
        if (!entry || from_file) merge(arguments.variables, inputs);
    }
    merge(arguments.variables, variables);
    return arguments;
}

Result<tov::FlowRunView> start_triggered_run(const std::shared_ptr<FlowHub>& hub,
                                             std::string_view project,
                                             const tov::TovCommand& command) {
    auto source = read_source(*hub, project, command, false);
    if (!source) return std::unexpected(source.error());
    const std::string trigger_source = trigger_source_of(command.trigger_source);
    const bool has_trigger_id = command.trigger_id && !command.trigger_id->empty();
    // Worked out before the hub is locked. `entry` is used right below, while the result ids are
    // moved into the run's header later.
    FlowShape shape = flow_shape(*source->document);
    RunArguments arguments = run_arguments(*source->document, shape.entry, trigger_source,
                                           command.inputs, command.variables);

    // The closed check and the registration share one lock, so the hub cannot become closed
    // between them and be left with a late run.
    const auto registered = hub->with_state([&](FlowHubState& state) -> std::optional<Registered> {
        if (state.closed || !hub->links().tasks) return std::nullopt;
        // A given list replaces the flow's stored breakpoints, and an empty one clears them.
        // Without a list the stored set stays and applies to this run.
        if (command.breakpoints) {
            state.breakpoints.insert_or_assign(
                flow_key(source->path),
                std::set<std::string, std::less<>>(command.breakpoints->begin(),
                                                   command.breakpoints->end()));
        }
        auto breakpoints = breakpoints_of(state, source->path);
        auto control = flow::executor::ExecutionControl::create();
        // Only a manual run without a trigger id stops at breakpoints. Other runs still list them
        // in their view, but their control has none set. An empty trigger id counts as absent.
        if (trigger_source == tov::trigger_source::manual && !has_trigger_id) {
            for (const auto& id : breakpoints) control->set_breakpoint(id, true);
        }
        FlowRunHeader header{.run_id = platform::new_uuid_text(),
                             .project = std::string(project),
                             .flow_path = source->path,
                             .flow_name = flow_name_of(*source->document, source->path),
                             .trigger_source = trigger_source,
                             .trigger_id = command.trigger_id,
                             .triggered_by_session = command.session,
                             .result_node_ids = std::move(shape.result_node_ids),
                             .document = source->document,
                             .node_names = flow::node_names(source->document->graph)};
        auto run = create_run(hub, std::move(header), std::move(control));
        register_run(state, run);
        return Registered{std::move(run), std::move(breakpoints)};
    });
    if (!registered) return closed();
    // Taken before the task is spawned, so the caller's view shows the run as registered, with
    // none of its node events.
    auto view = announce(*hub, *registered);
    auto task = task_for(hub, registered->run, *source, project, std::move(arguments.variables));
    asio::co_spawn(run_strand(*hub), run_flow_task(std::move(task), std::move(arguments.inputs)),
                   asio::detached);
    return view;
}

Result<tov::FlowRunView> start_run(const std::shared_ptr<FlowHub>& hub, std::string_view project,
                                   const tov::TovCommand& command, bool replay) {
    auto source = read_source(*hub, project, command, true);
    if (!source) return std::unexpected(source.error());

    // Nothing is registered when the hub is closed or has no task runtime, as for a whole flow.
    // Breakpoints are read only for the view: the control is created without them, so a single
    // node does not pause on one.
    const auto registered = hub->with_state([&](FlowHubState& state) -> std::optional<Registered> {
        if (state.closed || !hub->links().tasks) return std::nullopt;
        std::shared_ptr<FlowOutputStore> store;
        // A replay shares the output store of the flow's latest run, looked up before
        // `register_run` enters the new one. With no earlier run, `store` stays null. The run's
        // lock is taken inside the hub's here, so code holding a run's lock must not wait for the
        // hub's.
        if (replay) {
            const auto latest = state.latest_by_flow.find(flow_key(source->path));
            if (latest != state.latest_by_flow.end())
                store = latest->second->with_state(
                    [](const FlowRunState& s) { return s.output_store; });
        }
        auto breakpoints = breakpoints_of(state, source->path);
        FlowRunHeader header{.run_id = platform::new_uuid_text(),
                             .project = std::string(project),
                             .flow_path = source->path,
                             .flow_name = flow_name_of(*source->document, source->path),
                             .document = source->document,
                             .node_names = flow::node_names(source->document->graph)};
        auto run = create_run(hub, std::move(header), flow::executor::ExecutionControl::create(),
                              std::move(store));
        register_run(state, run);
        return Registered{std::move(run), std::move(breakpoints)};
    });
    if (!registered) return closed();
    auto view = announce(*hub, *registered);

    // The document is shared and const, so its variables are copied before the command's override
    // them. Unlike in a whole flow, inputs never become variables here.
    FlowVariables variables = source->document->variables;
    merge(variables, command.variables);
    NodeRunRequest request{.node_id = *command.node_id, .replay = replay};
    // A replay ignores the command's inputs, as its values come from the output store. Otherwise
    // each input goes to the node as a JSON string under its own name.
    if (!replay && command.inputs) {
        for (const auto& [name, value] : *command.inputs)
            request.inputs.emplace(name, nlohmann::json(value));
    }
    auto task = task_for(hub, registered->run, *source, project, std::move(variables));
    asio::co_spawn(run_strand(*hub), run_node_task(std::move(task), std::move(request)),
                   asio::detached);
    return view;
}

}  // namespace brelk::host::flows
