/*
 * Applies one change to many sessions when a default model, a hook or a workspace's trust changes,
 * and translates provider results for the session environment. The bulk changes share one path:
 * lock the weak hub, copy the session handles, edit each view under its own state lock, and save
 * the edited ones after that lock is released. The model entries at the end do not touch the hub;
 * they turn provider errors into the failure type that session runtimes expect.
 */
#include "sessions/session_callbacks.hpp"

#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "providers/model_resolution.hpp"

namespace brelk::host::sessions {
namespace {

// Sessions added after this copy are not visited by the running change.
std::vector<links::SessionHandle> catalogue(SessionHub& hub) {
    return hub.with_state([](const HubState& state) {
        std::vector<links::SessionHandle> out;
        out.reserve(state.sessions.size());
        for (const auto& entry : state.sessions) out.push_back(entry.second);
        return out;
    });
}

// Runs `change` on each session's view under its state lock; a view it changed is
// saved after the lock is released.
template <class Change>
void change_each(SessionHub& hub, const SaveSession& save, Change&& change) {
    // `change` returns true when it modified the view, and that result alone decides about saving,
    // so a change that edits and returns false would be lost to the record.
    for (const links::SessionHandle& session : catalogue(hub)) {
        // The view is copied while locked, because the session may move on as soon as the lock is
        // released.
        std::optional<tov::SessionView> changed;
        {
            auto state = session->state().lock();
            if (change(state->view)) changed = state->view;
        }
        if (changed && save) save(*changed);
    }
}

}  // namespace

void assign_default_choice(const std::weak_ptr<SessionHub>& hub,
                           providers::Connections& connections, const SaveSession& save) {
    const auto alive = hub.lock();
    if (!alive) return;
    if (const auto choice = providers::default_connection(connections)) {
        change_each(*alive, save, [&](tov::SessionView& view) {
            // A pending next choice also counts as chosen, so the default does not override it.
            if (view.choice || view.next) return false;
            view.choice = *choice;
            return true;
        });
    }
    // Runs once after the saves, and also when no session was changed.
    alive->publish_change();
}

void detach_hook(const std::weak_ptr<SessionHub>& hub, std::string_view project,
                 std::string_view hook_id, const SaveSession& save) {
    const auto alive = hub.lock();
    if (!alive) return;
    change_each(*alive, save, [&](tov::SessionView& view) {
        // The hook id must match exactly, unlike the project. A session without a hook compares as
        // different and is skipped.
        if (!common::text::iequals_ascii(view.project, project) || view.hook_id != hook_id)
            return false;
        view.hook_id.reset();
        return true;
    });
}

void revoke_untrusted_allow_always(const std::weak_ptr<SessionHub>& hub,
                                   const stores::TrustStore& trust, const SaveSession& save) {
    const auto alive = hub.lock();
    if (!alive) return;
    change_each(*alive, save, [&](tov::SessionView& view) {
        // Trust is looked up just for sessions that have the flag set, while their state lock is
        // held.
        if (!view.allow_always || stores::is_workspace_trusted(trust, view.project)) return false;
        view.allow_always = false;
        return true;
    });
}

std::expected<brelk::sessions::AgentOptions, brelk::sessions::runtime::ModelFailure>
resolve_model_entry(providers::Connections& connections,
                    const std::optional<tov::ModelChoice>& choice) {
    auto options = providers::resolve_session_model(connections, choice);
    if (!options)
        return std::unexpected(brelk::sessions::runtime::ModelFailure{options.error().message,
                                                                      options.error().model_error});
    return std::move(*options);
}

std::expected<tov::ModelChoice, brelk::sessions::runtime::ModelFailure> select_model_entry(
    providers::Connections& connections, const tov::ModelChoice& choice) {
    auto chosen = providers::choose_default_model(connections, choice);
    if (!chosen) {
        // An Input error means the choice itself was refused and is flagged as a model error;
        // other kinds keep their message without the flag.
        const bool model_error = chosen.error().kind == ErrorKind::Input;
        return std::unexpected(
            brelk::sessions::runtime::ModelFailure{std::move(chosen.error().message), model_error});
    }
    return std::move(*chosen);
}

void connection_failed_entry(providers::Connections& connections,
                             const brelk::sessions::runtime::SessionErrorReport& report) {
    // A report that names no connection is ignored. The version goes along so that a connection
    // whose access has changed since is not marked.
    if (report.failed_connection)
        providers::mark_connection_failed(connections, *report.failed_connection,
                                          report.failed_version);
}

}  // namespace brelk::host::sessions
