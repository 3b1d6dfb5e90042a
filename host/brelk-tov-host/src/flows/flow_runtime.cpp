/*
 * Adapts the host's links to the callbacks the flow engine calls while nodes run. `runtime_setup`
 * copies folders and the pool pointer once, but its callbacks capture weak pointers and lock them
 * on each call, so the setup keeps no service alive. Usage events pass through `usage_record` on
 * their way to the store, and git changes through `lost_commits`. A vanished store or connection
 * set yields nothing, while a vanished Git service is an error.
 */
#include "flows/flow_runtime.hpp"

#include "brelk/tov_git/reachability.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "providers/model_resolution.hpp"

namespace brelk::host::flows {

tov::UsageEvent usage_record(const flow::UsageEvent& event) {
    tov::UsageEvent record;
    record.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(event.timestamp);
    record.project = event.project_path;
    record.source = event.source;
    record.provider = event.provider;
    record.model = event.model;
    record.session_id = event.session;
    record.effort = event.effort;
    record.turn = event.turn;
    record.input_tokens = event.input_tokens;
    record.cached_input_tokens = event.cached_input_tokens;
    record.output_tokens = event.output_tokens;
    record.elapsed_ms = event.elapsed_ms;
    record.tokens_complete = event.tokens_complete;
    record.cost_usd = event.cost;
    return record;
}

Result<std::uint32_t> lost_commits(const std::weak_ptr<brelk::git::GitService>& git,
                                   const flow::GitRefChange& change) {
    // The locked pointer is held until the count returns, so the service cannot be destroyed
    // halfway.
    const auto service = git.lock();
    if (!service) return fail(ErrorKind::Closed, "the Git service has stopped");
    auto install = brelk::git::require_git(*service);
    if (!install) return std::unexpected(install.error());
    return brelk::git::planned_loss(*service, *install, change.folder,
                                    {.removed_worktree = change.removed_worktree,
                                     .head_moves = change.head_moves,
                                     .dropped_refs = change.dropped_refs,
                                     .kept_revisions = change.kept_revisions});
}

flow::RuntimeSetup runtime_setup(const FlowRuntimeLinks& links) {
    flow::RuntimeSetup setup;
    setup.blocking = links.blocking;
    flow::ProcessSettings& process = setup.process;
    // Folder order is kept. Normalising works on the text alone, so "a/../b" becomes "b" without
    // the disk being read.
    for (const auto& folder : links.tool_folders)
        process.extra_executable_folders.push_back(folder.lexically_normal().string());
    if (links.usage_folder) process.usage_folder = links.usage_folder->string();
    if (links.agent_data)
        process.agent_environment.emplace(links.agent_data->name,
                                          links.agent_data->folder.string());
    // Captures the weak pointer itself, not `links`, which may be gone when a node runs. Keys are
    // gathered on each call, and a repeated name keeps its last value.
    process.agent_environment_provider = [connections = links.connections] {
        flow::EnvironmentMap environment;
        if (const auto alive = connections.lock()) {
            for (auto& [name, value] : providers::provider_key_environment(*alive))
                environment.insert_or_assign(name, std::move(value));
        }
        return environment;
    };
    process.usage_sink = [usage = links.usage](const flow::UsageEvent& event) {
        if (const auto alive = usage.lock()) alive->record_event(usage_record(event));
    };
    setup.credentials.primary = [connections = links.connections](
                                    std::string_view name) -> Result<std::optional<std::string>> {
        const auto alive = connections.lock();
        // An empty optional is a successful answer meaning no credential, unlike the error
        // `lost_commits` gives for a stopped service.
        if (!alive) return std::nullopt;
        return providers::credential_for_name(*alive, name);
    };
    setup.lost_commits = [git = links.git](const flow::GitRefChange& change) {
        return lost_commits(git, change);
    };
    return setup;
}

}  // namespace brelk::host::flows
