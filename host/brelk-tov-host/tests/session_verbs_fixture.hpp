/*
 * Builds a running hub for one test, with real stores on disk and fakes for the agent, the hooks
 * and the session runtimes. A test puts sessions in with `add`, shapes them through the returned
 * fakes, then sends a command through `run`, which dispatches it on the io thread and hands back
 * the outcome. The hub, the record files under `data` and the agent's folders under
 * `agent_sessions` all lie in the agent's temporary folder, so a test can compare memory, disk and
 * what the agent received.
 */
#pragma once

// The session verbs' test hub.

#include <filesystem>
#include <memory>

#include "brelk/common/blocking.hpp"
#include "brelk/test_support/io_thread.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/feed_row.hpp"
#include "catalog_test_support.hpp"
#include "hub_fakes.hpp"
#include "maintenance/retention.hpp"
#include "verbs/command_dispatch.hpp"
#include "verbs/pane_session_verbs.hpp"
#include "verbs/session_verbs.hpp"

namespace brelk::host::testing {

// A hub with the session and pane-session verbs, real session folders and feeds,
// and the fake agent behind its catalogue links; file work on `blocking` when given.
struct VerbsFixture {
    // The order matters: folders and stores come first, then the services that point to them, then
    // the hub, which takes services and verbs by move. Nothing set on `services` after that would
    // reach it.
    explicit VerbsFixture(
        nlohmann::json script = nlohmann::json::object(),
        brelk::sessions::acp::Duration archive_limit = brelk::sessions::acp::limits::kArchive,
        common::BlockingPool* blocking = nullptr)
        : agent(std::move(script)) {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(agent_sessions);
        store = sessions::SessionStore::open({.sessions_dir = data / "sessions"});
        trust = stores::TrustStore::load(data / "trusted-projects.json");
        auto opened = stores::AutomationDb::open(data, {});
        EXPECT_TRUE(opened);
        automation = *opened;
        links::HubServices services = fakes.services();
        services.data_dir = data;
        services.blocking = blocking;
        services.catalog = agent.links(io.executor());
        // Set after `agent.links`, since that assignment replaces the whole catalogue part and
        // would overwrite an earlier limit.
        services.catalog.archive_limit = archive_limit;
        auto maintenance = std::make_shared<maintenance::MaintenanceStores>();
        maintenance->data_dir = data;
        maintenance->sessions = store;
        maintenance->agent_sessions_root = agent_sessions;
        services.maintenance = maintenance;
        // Looks for agent history under `agent_sessions`. A session whose `agent_id` has no folder
        // there counts as vanished, so tests create that folder whenever the session should
        // survive.
        services.store = std::make_shared<sessions::AgentHistoryCheck>(agent_sessions);
        links::VerbTable verbs;
        verbs::session_verbs::install(
            verbs, {.trust = trust, .automation = automation, .default_choice = [] {
                        return tov::ModelChoice{.provider = "openai", .model = "gpt"};
                    }});
        verbs::pane_session_verbs::install(verbs);
        hub = sessions::start(std::move(services), std::move(verbs));
        static_cast<void>(hub->install_runtime_factory(std::make_shared<FakeFactory>(
            data / "sessions",
            std::make_shared<const brelk::sessions::runtime::SessionEnvironment>())));
    }

    // Fills in the fixture's project when the command names none, then returns the finished
    // outcome, so a test can check state on the next line.
    links::CommandOutcome run(tov::TovCommand command) {
        if (command.project.empty()) command.project = project.string();
        return io.run(verbs::dispatch_command(*hub, std::move(command)));
    }
    tov::TovCommand command(std::string action,
                            std::optional<std::string> session = std::nullopt) const {
        tov::TovCommand c = tov::TovCommand::empty();
        c.action = std::move(action);
        c.session = std::move(session);
        return c;
    }
    std::shared_ptr<FakeSession> add(tov::SessionView view) {
        if (view.project.empty()) view.project = project.string();
        auto handle = hub->spawn_session_runtime(std::move(view));
        // The cast is unchecked; it holds because the installed `FakeFactory` makes the runtimes.
        return std::static_pointer_cast<FakeSession>(*handle);
    }
    std::shared_ptr<FakeSession> add(std::string id, std::string title = "Session") {
        return add(session_view(std::move(id), project.string(), std::move(title)));
    }
    // Saves the session's record, as a new session has it.
    void save(FakeSession& session) { verbs::save_and_publish(*hub, session.view()); }
    bool in_catalogue(const std::string& id) {
        return hub->with_state(
            [&](const sessions::HubState& state) { return state.sessions.contains(id); });
    }
    void append(FakeSession& session, std::string kind, std::string text,
                std::optional<std::string> status = {}) {
        // Writes straight to the live feed, with no verb involved. One row is enough to make a
        // session count as used.
        session.state().lock()->feed->append(
            brelk::sessions::FeedRow::make(std::move(kind), std::move(text), status));
    }

    // Members are built in this order and destroyed in reverse. The paths below call
    // `agent.tmp()`, so the agent must come first, and the hub comes last so that its reference
    // goes before the stores, the io thread and the agent.
    FakeCatalogAgent agent;
    test_support::IoThread io;
    FakeServices fakes;
    std::filesystem::path data = agent.tmp() / "data";
    std::filesystem::path project = agent.tmp() / "project";
    std::filesystem::path agent_sessions = agent.tmp() / "agent-sessions";
    std::shared_ptr<sessions::SessionStore> store;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<stores::AutomationDb> automation;
    std::shared_ptr<sessions::SessionHub> hub;
};

}  // namespace brelk::host::testing
