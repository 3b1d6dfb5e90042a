#include "frame/hub_start.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <set>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_terminal/hub.hpp"
#include "sessions/session_environment_entries.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/command_dispatch.hpp"
#include "verbs/git_verbs.hpp"

namespace brelk::host::frame {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// --- The hub as the session store's live sessions ----------------------------

links::SessionHandle HubLiveSessions::find(std::string_view id) const {
    const auto hub = hub_.lock();
    if (!hub) return {};
    return hub->with_state([id](const sessions::HubState& state) {
        const auto found = state.sessions.find(id);
        return found == state.sessions.end() ? links::SessionHandle{} : found->second;
    });
}

bool HubLiveSessions::refresh_live(std::string_view id, const Refresh& refresh) {
    const auto hub = hub_.lock();
    if (!hub) return false;
    links::SessionHandle session;
    bool focused = false;
    hub->with_state([&](const sessions::HubState& state) {
        if (const auto found = state.sessions.find(id); found != state.sessions.end())
            session = found->second;
        focused = std::any_of(state.focus.begin(), state.focus.end(),
                              [id](const auto& entry) { return entry.second == id; });
    });
    if (!session) return false;
    {
        const auto state = session->state().lock();
        if (state->deleted) return false;
        const auto revision = static_cast<std::int64_t>(state->feed ? state->feed->revision() : 0);
        refresh(state->view, revision, focused);
    }
    hub->publish_change();
    return true;
}

bool HubLiveSessions::read_live(std::string_view id, const Read& read) const {
    const links::SessionHandle session = find(id);
    if (!session) return false;
    const auto state = session->state().lock();
    if (state->deleted) return false;
    read(state->view);
    return true;
}

void HubLiveSessions::add(sessions::SessionRuntime runtime) {
    if (const auto hub = hub_.lock())
        static_cast<void>(hub->spawn_session_runtime(std::move(runtime.view)));
}

void HubLiveSessions::release_feed(std::string_view id) {
    if (const links::SessionHandle session = find(id)) {
        const auto state = session->state().lock();
        if (state->feed) state->feed->release();
    }
}

void HubLiveSessions::forget(std::string_view id) {
    if (const auto hub = hub_.lock()) hub->forget_session(id);
}

std::optional<tov::ModelChoice> HubLiveSessions::default_choice() const {
    const auto connections = connections_.lock();
    return connections ? providers::default_connection(*connections) : std::nullopt;
}

namespace {

// A callback that publishes a change while the hub lives.
std::function<void()> publisher_of(const std::weak_ptr<sessions::SessionHub>& hub) {
    return [hub] {
        if (const auto alive = hub.lock()) alive->publish_change();
    };
}

links::FolderTrustCheck trust_check(const std::shared_ptr<stores::TrustStore>& trust) {
    return [trust](const std::string& folder) {
        return !trust || stores::is_workspace_trusted(*trust, folder);
    };
}

// The session environment entries that reach the host's stores and the hub.
brelk::sessions::runtime::SessionEnvironment base_environment(
    const HubStartContext& context, const sessions::HubCallbackLinks& links) {
    brelk::sessions::runtime::SessionEnvironment environment;
    const std::weak_ptr<sessions::SessionHub> hub = links.hub;
    environment.view_observer = [hub, store = context.sessions](tov::SessionView view) {
        if (!hub.lock() || !store) return;  // the publisher drops views once the hub is gone
        store->update_session(view);
    };
    environment.completed_round_observer =
        [links](const brelk::sessions::runtime::CompletedRound& round) {
            sessions::on_round_finished(links, round);
        };
    if (context.usage) {
        environment.usage_observer = [usage = context.usage](const stores::UsageEvent& event) {
            usage->record_event(event);
        };
    }
    if (context.trust) {
        environment.allow_always_check = [trust = context.trust](const tov::SessionView& view) {
            return sessions::is_trusted(*trust, view.project);
        };
    }
    environment.skills = [skills = context.skills,
                          trust = context.trust](const tov::SessionView& view) {
        return sessions::agent_skills_for(skills.get(), trust.get(), view);
    };
    if (context.policies) {
        environment.policy_revision = [policies = context.policies](const tov::SessionView& view) {
            return sessions::policy_revision_for(*policies, view.project);
        };
        environment.effective_policy =
            [trust = context.trust, policies = context.policies](
                const tov::SessionView& view) -> std::optional<nlohmann::json> {
            return sessions::agent_policy_for(trust.get(), *policies, view);
        };
    }
    if (context.always_allow) {
        environment.permission_mode_changed = [always = context.always_allow](
                                                  const std::string& project, bool on) {
            base::save_path_set(*always, project, on);
        };
    }
    if (const auto& automation = context.services.automation) {
        environment.round_observer = [weak = std::weak_ptr<links::AutomationLink>(automation)](
                                         const brelk::sessions::runtime::RoundOutcome& outcome) {
            if (const auto routines = weak.lock()) routines->on_agent_turn_finished(outcome);
        };
    }
    if (const auto& hooks = context.services.hooks) {
        environment.cancel_hook_task = [hooks](const std::string& session_id) {
            hooks->cancel_session_run(session_id);
        };
        environment.hook_resolver = [hooks](const brelk::sessions::runtime::CompletedRound& round) {
            return hooks->due_hook(round);
        };
    }
    environment.head_commit =
        [hub](std::string folder) -> asio::awaitable<std::optional<std::string>> {
        const auto alive = hub.lock();
        if (!alive) co_return std::nullopt;
        co_return co_await sessions::head_commit_task(*alive, std::move(folder));
    };
    environment.blocking = context.services.blocking;
    environment.stop = context.stop;
    return environment;
}

// Step 4: every service's callbacks.
void register_callbacks(const HubStartContext& context, const sessions::HubCallbackLinks& links) {
    const std::weak_ptr<sessions::SessionHub> hub = links.hub;
    if (context.connections) {
        context.connections->set_change_callback(
            [hub, save = sessions::save_through(links),
             weak = std::weak_ptr<providers::Connections>(context.connections)] {
                if (const auto connections = weak.lock())
                    sessions::assign_default_choice(hub, *connections, save);
            });
    }
    if (const auto& flow_hub = context.services.flows) {
        flows::set_change_callback(*flow_hub, [hub, publish = publisher_of(hub)] {
            sessions::flow_run_outcome(hub);
            publish();
        });
    }
    if (context.usage) context.usage->set_callback([hub] { sessions::usage_changed(hub); });
    if (context.board) context.board->changes().set_callback(publisher_of(hub));
    if (context.peers) context.peers->changes().set_callback(publisher_of(hub));
    if (context.git) {
        // The trust store's callback holds the Git service, so the service holds the store weakly.
        verbs::git_verbs::install_callbacks(
            *context.git, hub,
            [weak = std::weak_ptr<stores::TrustStore>(context.trust)](const std::string& folder) {
                const auto trust = weak.lock();
                return trust && stores::is_workspace_trusted(*trust, folder);
            });
    }
    if (context.terminals) context.terminals->set_on_change(publisher_of(hub));
    const auto& automation = context.services.automation;
    const auto& hooks = context.services.hooks;
    if (context.trust) {
        // Everything this callback reaches holds the trust store (the session store, the routine
        // service's callbacks, the store itself), so it holds them all weakly.
        context.trust->set_on_change(
            [hub, weak = std::weak_ptr<stores::TrustStore>(context.trust),
             weak_store = std::weak_ptr<sessions::SessionStore>(links.store),
             weak_automation = std::weak_ptr<links::AutomationLink>(automation)] {
                const auto alive = hub.lock();
                const auto trust = weak.lock();
                if (!alive || !trust) return;
                sessions::revoke_untrusted_allow_always(
                    hub, *trust, [store = weak_store.lock()](const tov::SessionView& view) {
                        if (store) store->update_session(view);
                    });
                if (const auto routines = weak_automation.lock()) {
                    routines->refresh_file_watchers();
                    routines->wake_timers();
                }
                alive->publish_change();
            });
    }
    if (automation) {
        links::RoutineCallbacks routines;
        routines.on_change = publisher_of(hub);
        routines.trusted = trust_check(context.trust);
        routines.sessions.create = [links](const std::string& project, const std::string& title) {
            return sessions::create_routine_session(links, project, title);
        };
        routines.sessions.send = [hub](std::string project, std::string id, std::string text,
                                       bool try_once) {
            return sessions::send_to_routine_session(hub, std::move(project), std::move(id),
                                                     std::move(text), try_once);
        };
        routines.sessions.rename = [links](std::string_view project, std::string_view id,
                                           const std::string& title) {
            sessions::rename_routine_session(links, project, id, title);
        };
        routines.sessions.release = [links](std::string_view project, std::string_view id) {
            sessions::release_routine_session(links, project, id);
        };
        routines.sessions.usable = [links](std::string_view project, std::string_view id) {
            return sessions::routine_session_usable(links, project, id);
        };
        automation->register_callbacks(std::move(routines));
    }
    if (hooks) {
        links::HookCallbacks callbacks;
        callbacks.on_change = publisher_of(hub);
        callbacks.trusted = trust_check(context.trust);
        callbacks.round_completed = [hub, weak = std::weak_ptr<links::AutomationLink>(automation)](
                                        const brelk::sessions::runtime::CompletedRound& round) {
            const auto routines = weak.lock();
            if (hub.lock() && routines) routines->on_round_completed(round);
        };
        callbacks.hook_removed = [hub, save = sessions::save_through(links)](
                                     std::string_view project, std::string_view hook_id) {
            detach_hook(hub, project, hook_id, save);
        };
        callbacks.run_flow =
            [hub](tov::TovCommand command) -> asio::awaitable<links::CommandOutcome> {
            const auto alive = hub.lock();
            if (!alive) co_return fail(ErrorKind::Cancelled, hooks::kCancelled);
            co_return co_await verbs::dispatch_command(*alive, std::move(command));
        };
        callbacks.cancel_flows = [flows = context.services.flows](const std::string& project,
                                                                  const std::string& flow_path) {
            if (!flows) return;
            if (auto target = flows::resolve_flow_target(project, flow_path))
                flows::cancel_active_runs(*flows, project, *target);
        };
        hooks->register_callbacks(std::move(callbacks));
    }
}

}  // namespace

void seed_trust(sessions::SessionHub& hub, stores::TrustStore& trust) {
    std::vector<std::string> projects;
    hub.with_state([&](const sessions::HubState& state) {
        std::set<std::string, std::less<>> seen;
        for (const auto& entry : state.sessions) {
            entry.second->inspect([&](const tov::SessionView& view) {
                if (seen.insert(view.project).second) projects.push_back(view.project);
            });
        }
    });
    std::vector<std::string> absolute;
    for (const std::string& project : projects) {
        if (!common::text::is_blank(project) && fs::path(project).is_absolute()) {
            absolute.push_back(tov::local::absolute_path(project));
        }
    }
    static_cast<void>(trust.seed_trusted(absolute));
}

bool apply_history_reset(const sessions::HubCallbackLinks& links, const fs::path& data_dir) {
    const fs::path marker = data_dir / kHistoryResetMarker;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(marker, ec))) return false;
    static_cast<void>(::unlink(marker.c_str()));
    if (!links.automation_db) return true;
    static_cast<void>(links.automation_db->clear_flow_history());

    const auto hub = links.hub.lock();
    const auto automation = hub ? hub->services().automation : nullptr;
    if (!automation) return true;
    bool handled = false;
    for (const tov::FlowTriggerView& trigger : links.automation_db->list_triggers(std::nullopt)) {
        if (trigger.target_kind != tov::target_kind::agent) continue;
        if (trigger.session_id && !trigger.session_id->empty() &&
            sessions::routine_session_usable(links, trigger.project, *trigger.session_id)) {
            continue;
        }
        const std::string title =
            common::text::is_blank(trigger.name) ? tov::tov_text::text("Session") : trigger.name;
        const std::string id = sessions::create_routine_session(links, trigger.project, title);
        if (id.empty()) continue;
        static_cast<void>(links.automation_db->reset_trigger_session(trigger.id, id));
        handled = true;
    }
    if (handled) automation->notify_changed();
    return true;
}

asio::awaitable<Result<std::shared_ptr<sessions::SessionHub>>> start(HubStartContext context) {
    const auto executor = co_await asio::this_coro::executor;
    // 1. The stores whose changes the hub publishes.
    for (base::SqliteStore* store : {context.usage ? &context.usage->store() : nullptr,
                                     context.board ? &context.board->store() : nullptr,
                                     context.peers ? &context.peers->store() : nullptr}) {
        if (store != nullptr) store->set_enabled(true);
    }
    // 2. The hub.
    auto hub = std::make_shared<sessions::SessionHub>(context.services, context.verbs);
    hub->set_view_sources({.connections = context.connections,
                           .automation = context.automation_db,
                           .board = context.board,
                           .peers = context.peers,
                           .trust = context.trust,
                           .git = context.git,
                           .terminals = context.terminals});
    sessions::HubCallbackLinks links;
    links.hub = hub;
    links.store = context.sessions;
    links.trust = context.trust;
    links.automation_db = context.automation_db;
    links.git = context.git;
    links.agent_sessions_root = context.agent_sessions_root;
    links.executor = executor;
    links.blocking = context.services.blocking;
    // 3. The session environment and publisher, once.
    if (context.sessions) {
        context.sessions->attach(std::make_shared<HubLiveSessions>(hub, context.connections));
    }
    if (context.make_runtimes) {
        auto factory = context.make_runtimes(hub, base_environment(context, links));
        if (factory) {
            if (auto installed = hub->install_runtime_factory(std::move(factory)); !installed) {
                co_return std::unexpected(installed.error());
            }
        }
    }
    // 4. The callbacks of every service.
    register_callbacks(context, links);

    // 5. to 8. Blocking file and database work.
    sessions::CatalogSources sources;
    sources.sessions_dir = context.sessions
                               ? context.sessions->sessions_dir()
                               : context.services.data_dir / tov::local::kSessionsDirName;
    sources.store = context.sessions;
    sources.report =
        context.sessions ? context.sessions->failure_reporter() : sessions::FailureReporter{};
    sources.purge = [weak = std::weak_ptr<sessions::SessionHub>(hub),
                     executor](std::vector<sessions::PurgeRecord> records) {
        if (auto alive = weak.lock()) {
            asio::co_spawn(executor,
                           sessions::purge_agent_sessions(std::move(alive), std::move(records)),
                           asio::detached);
        }
    };
    sources.clock = context.clock;
    auto settle = [&hub, &context, &links, &sources]() -> Status {
        if (auto loaded = load_catalog(*hub, sources); !loaded) return loaded;
        if (context.trust) seed_trust(*hub, *context.trust);
        if (context.trust) revoke_untrusted_allow_always(hub, *context.trust, save_through(links));
        static_cast<void>(apply_history_reset(links, context.services.data_dir));
        return {};
    };
    Status settled;
    if (context.services.blocking != nullptr) {
        settled = co_await common::run_blocking(*context.services.blocking, std::move(settle));
    } else {
        settled = settle();
    }
    if (!settled) co_return std::unexpected(settled.error());

    // 9. Routines.
    if (const auto& automation = context.services.automation; automation && !automation->closed()) {
        automation->refresh_file_watchers();
        automation->start_background_loop();
    }
    co_return hub;
}

}  // namespace brelk::host::frame
