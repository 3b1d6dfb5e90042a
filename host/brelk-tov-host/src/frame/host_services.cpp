#include "brelk/tov_host/frame/host_services.hpp"

#include <boost/asio/this_coro.hpp>
#include <future>
#include <vector>

#include "brelk/common/agent_folders.hpp"
#include "brelk/common/select.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "flows/flow_run_task.hpp"
#include "flows/flow_runtime.hpp"
#include "flows/flow_saving.hpp"
#include "verbs/git_verbs.hpp"

namespace brelk::host::frame {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Flow runs run on the host's executor; their node kinds and store writes use the pool. Their
// children find the bundle's tools first on PATH, agent children get the agent's data folder
// and the provider keys, and credential references and model usage reach the connections
// and usage.sqlite.
std::shared_ptr<const flows::FlowTaskRuntime> flow_tasks(const HostServices& services,
                                                         const base::HostDataLayout& layout,
                                                         const asio::any_io_executor& executor,
                                                         common::BlockingPool& pool) {
    auto setup = flows::runtime_setup({.tool_folders = {services.cli_dir, services.agent_dir},
                                       .usage_folder = layout.temp_dir,
                                       .agent_data = services.agent_launch.agent_data,
                                       .connections = services.connections,
                                       .usage = services.databases.usage,
                                       .git = services.git,
                                       .blocking = &pool});
    return std::make_shared<const flows::FlowTaskRuntime>(
        flows::FlowTaskRuntime{.executor = executor,
                               .blocking = &pool,
                               .context = flow::make_runtime_context(std::move(setup))});
}

Result<HostServices> open_in_order(const base::HostDataLayout& layout,
                                   const std::shared_ptr<base::HostLog>& log,
                                   const asio::any_io_executor& executor,
                                   common::BlockingPool& pool, std::string version) {
    const fs::path& data = layout.data_dir;
    HostServices services;
    services.version = std::move(version);

    // 1. The bundle's folders.
    services.agent_dir = base::sibling_dir(layout.executable_dir, "agent");
    services.cli_dir = base::sibling_dir(layout.executable_dir, "cli");
    // 2. The portable secret store lives in the data folder.
    services.secrets = std::make_shared<providers::PortableKeyStore>(data, log->failure_reporter());
    // 3. How session agents are started.
    services.agent_launch.program = base::agent_program(layout);
    services.agent_launch.agent_data =
        brelk::sessions::FolderVariable{tov::local::kAgentDataVariable, layout.agent_data_dir};
    services.agent_launch.state_folder = data;
    services.agent_launch.archive_root = layout.sessions_dir;
    services.agent_launch.tool_folder = services.cli_dir;
    services.agent_launch.process_log = log;
    // 4. Provider connections: a damaged providers.json is set aside and reported.
    services.connections = providers::load(data, services.secrets, log->failure_reporter());
    // 5. The always-allow folders.
    services.always_allow = base::PathSet::load(data / "command-permissions.json");
    // 6. The data folder.
    if (auto ok = platform::ensure_private_dir(data); !ok) return std::unexpected(ok.error());
    // 7. The SQLite stores, beside the Git service's own database (8).
    auto git = std::async(std::launch::async, [&data, &layout, &log] {
        return verbs::git_verbs::start_service(
            data, common::agent_folders::sessions_root(layout.agent_data_dir),
            log->failure_reporter());
    });
    auto databases = open_databases(data, *log);
    if (!databases) return std::unexpected(databases.error());
    services.databases = std::move(*databases);
    services.databases.automation->store().set_enabled(true);
    // 8. The Git service with commit attribution (a damaged database is set aside once).
    services.git = git.get();
    // 9. Where the agent keeps its session folders.
    services.agent_sessions_root = tov::local::agent_sessions_root(layout.data_folder());
    services.history_check =
        std::make_shared<sessions::AgentHistoryCheck>(services.agent_sessions_root);
    // 10. Role skills.
    services.skills = std::make_shared<stores::SkillCatalog>(
        fs::path(tov::local::absolute_path(data.string())) / "role-skills");
    // 11. Command policies.
    services.policies =
        stores::PolicyStore::load(data / "command-policy.json", data / "project-policies.json");
    // 12. Workspace trust.
    services.trust = stores::TrustStore::load(data / "trusted-projects.json");
    // The session store, with the always-allow folders and the sessions folder.
    sessions::SessionStoreOptions options;
    options.sessions_dir = layout.sessions_dir;
    options.always_allow = services.always_allow;
    options.trust = services.trust;
    options.board = services.databases.board;
    options.report = log->failure_reporter();
    options.executor = executor;
    options.blocking = &pool;
    services.sessions = sessions::SessionStore::open(std::move(options));
    // 13. Terminals and flows.
    services.terminals = std::make_shared<terminal::TerminalHub>(pool);
    services.flows = std::make_shared<flows::FlowHub>(
        flows::FlowHubLinks{.store = services.databases.automation,
                            .failure_log = log->failure_reporter(),
                            .tasks = flow_tasks(services, layout, executor, pool)});
    return services;
}

// Completes once no admitted command is in progress.
asio::awaitable<void> commands_done(sessions::SessionHub& hub) {
    for (;;) {
        const auto seen = hub.idle_signal().borrow();
        if (hub.active_commands() == 0) co_return;
        const auto next = co_await hub.idle_signal().changed(seen.version);
        if (!next) co_return;
    }
}

}  // namespace

asio::awaitable<Result<HostServices>> open_services(const base::HostDataLayout& layout,
                                                    std::shared_ptr<base::HostLog> log,
                                                    Runtime runtime, std::string version) {
    const auto executor = co_await asio::this_coro::executor;
    common::BlockingPool& pool = *runtime.blocking;
    co_return co_await common::run_blocking(pool, [&layout, &log, &executor, &pool, &version] {
        return open_in_order(layout, log, executor, pool, std::move(version));
    });
}

asio::awaitable<void> close_services(HostServices& services, sessions::SessionHub& hub,
                                     Runtime runtime) {
    common::BlockingPool& pool = *runtime.blocking;

    // 1. Automation (stopped with the hub): no new command is admitted, and the ones
    // in progress finish before automation.sqlite closes.
    hub.request_stop(false);
    static_cast<void>(co_await common::with_timeout(commands_done(hub), kCommandDrainLimit));
    // The lines of runs whose end was already told are stored too.
    if (services.flows)
        static_cast<void>(co_await common::with_timeout(flows::lines_stored(*services.flows),
                                                        kCommandDrainLimit));
    co_await common::run_blocking(pool, [&services] {
        if (services.databases.automation)
            services.databases.automation->store().set_enabled(false);
    });

    // 2. Hooks: every running hook run is told to stop, and gets a few seconds to end.
    if (services.hooks) {
        services.hooks->close();
        const common::CancellationToken none;
        auto idle = services.hooks->wait_idle(none);
        static_cast<void>(co_await common::with_timeout(std::move(idle), kHookStopLimit));
    }

    // 3. Sessions: each gets its "shutdown" command, all at once.
    co_await sessions::shutdown_sessions(hub);
    hub.close_catalog();

    // 4. The flow hub closes: no run starts, and those running or paused are cancelled.
    if (services.flows) flows::close_hub(*services.flows);

    // 5. Terminals.
    if (services.terminals) co_await services.terminals->shutdown();

    // 6. The other databases.
    co_await common::run_blocking(pool, [&services] {
        for (base::SqliteStore* store :
             {services.databases.usage ? &services.databases.usage->store() : nullptr,
              services.databases.board ? &services.databases.board->store() : nullptr,
              services.databases.peers ? &services.databases.peers->store() : nullptr}) {
            if (store != nullptr) store->set_enabled(false);
        }
    });

    // 7. Pending session records.
    if (services.sessions) {
        co_await common::run_blocking(pool, [&services] {
            services.sessions->close();
            services.sessions->flush_pending();
        });
    }
}

}  // namespace brelk::host::frame
