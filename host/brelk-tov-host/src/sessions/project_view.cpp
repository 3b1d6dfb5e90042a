// The project snapshot of every event-stream line and of the replies that carry one.
// Each source is read under its own lock, one at a time, and only copied out.
#include "brelk/tov_host/sessions/project_view.hpp"

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_git/service.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_terminal/hub.hpp"
#include "flows/active_runs.hpp"

namespace brelk::host::sessions {

namespace {

// What the hub lock guards and the snapshot needs.
struct HubPart {
    // Shared handles keep the sessions alive after the hub lock is released, even if one is
    // removed from the table meanwhile.
    std::vector<links::SessionHandle> sessions;
    std::uint64_t revision = 0;
    std::uint64_t usage_revision = 0;
};

// List and both revisions are copied in one with_state call, so they belong to the same moment.
// The sessions themselves are inspected later, when the hub lock is free again.
HubPart read_hub(SessionHub& hub) {
    return hub.with_state([](const HubState& state) {
        HubPart part;
        part.sessions.reserve(state.sessions.size());
        for (const auto& entry : state.sessions) part.sessions.push_back(entry.second);
        part.revision = state.revision;
        part.usage_revision = state.usage_revision;
        return part;
    });
}

// The flow runs' counts of all projects: running, then paused ones.
void count_runs(const flows::FlowHub& flows, tov::ProjectView& view) {
    // Adds to the counters that add_session also raises, so the totals mix runs and sessions: two
    // running runs, one paused run and one running session give running 3 and asking 1.
    flows.with_table(
        [&view](const flows::FlowHub::RunTable& runs, const flows::FlowHub::RunTable&) {
            for (const auto& entry : runs) {
                if (entry.second->state() == tov::run_state::running) ++view.running;
            }
            for (const auto& entry : runs) {
                if (entry.second->state() == tov::run_state::paused) ++view.asking;
            }
        });
}

// "<project> / <flow name>" of every active run, after the sessions' texts.
void add_active_runs(const flows::FlowHub& flows, std::vector<std::string>& rounds) {
    flows.with_table(
        [&rounds](const flows::FlowHub::RunTable& runs, const flows::FlowHub::RunTable& latest) {
            // The cursor points into both tables, so it must not outlive this callback.
            flows::RunCursor cursor{runs.begin(), runs.end(), &latest};
            // The loop relies on each call moving the cursor on and ends at the first empty
            // result.
            while (auto text = flows::describe_active_run(cursor))
                rounds.push_back(std::move(*text));
        });
}

// What one session adds to a snapshot of `project`.
void add_session(tov::ProjectView& view, const std::string& project,
                 const tov::SessionView& session) {
    // An archived session adds nothing at all, not even an open question or a count.
    if (session.archived) return;
    // The project filters just this list. The attentions, counts and active rounds below are taken
    // from unarchived sessions of all projects.
    if (common::text::iequals_ascii(session.project, project)) view.sessions.push_back(session);
    if (session.question) {
        tov::Attention asking;
        asking.project = session.project;
        asking.session = session.id;
        asking.row = session.question->row;
        asking.reason = "permission";
        asking.session_title = session.title;
        asking.flow_path = session.flow_path;
        view.waiting.push_back(std::move(asking));
    }
    // Title and flow path are taken from the session as it is now, so a rename after the round
    // shows here too. A session with both a question and a finished notice adds two entries.
    if (session.finished) {
        tov::Attention finished = *session.finished;
        finished.session_title = session.title;
        finished.flow_path = session.flow_path;
        view.waiting.push_back(std::move(finished));
    }
    if (session.state == tov::session_state::running ||
        session.state == tov::session_state::running_hook)
        ++view.running;
    if (session.question) ++view.asking;
    // Broader than the running count: an idle session "Build" of project "app" with one pending
    // entry adds "app / Build" here but leaves running unchanged.
    if (session.state != tov::session_state::idle || !session.pending.empty()) {
        view.active_rounds.push_back(session.project + " / " + session.title);
    }
}

// The stores and services beside the hub.
void add_sources(const ProjectViewSources& sources, const std::string& project,
                 std::optional<std::int64_t> known_providers, tov::ProjectView& view) {
    // Each source may be empty; its fields then keep the defaults of the view.
    if (sources.connections) {
        const std::int64_t current = providers::revision(*sources.connections);
        // The provider snapshot is left out when the caller already has it: known 7 and current 7
        // leave the field unset, known 7 and current 8, or no known revision, fill it.
        if (!known_providers || *known_providers != current) {
            view.providers = providers::snapshot(*sources.connections);
        }
    }
    if (sources.trust) view.project_trusted = stores::is_workspace_trusted(*sources.trust, project);
    if (sources.automation) {
        view.triggers = sources.automation->list_triggers(project);
        view.hooks = sources.automation->list_hooks(project);
        view.automation_paused = sources.automation->is_project_paused(project);
    }
    if (sources.board) view.board_revision = sources.board->changes().revision();
    if (sources.peers) view.messages_revision = sources.peers->changes().revision();
    if (sources.git) {
        view.git_revision = static_cast<std::int64_t>(sources.git->revision());
        // The revision above is reported even without a project, but a summary needs one.
        if (!common::text::is_blank(project)) view.git = sources.git->cached_summary(project);
    }
}

}  // namespace

// Collects the hub's part first, then flows, sessions and the remaining sources, each after the
// previous lock is released. The result is therefore not one atomic picture: a change made during
// the build may show in one part and not in another.
tov::ProjectView build_project_view(SessionHub& hub, const std::string& project,
                                    std::optional<std::int64_t> known_providers) {
    tov::ProjectView view;
    HubPart part = read_hub(hub);
    view.revision = static_cast<std::int64_t>(part.revision);
    view.usage_revision = static_cast<std::int64_t>(part.usage_revision);

    const std::shared_ptr<flows::FlowHub>& flows = hub.services().flows;
    if (flows) {
        // This assigns the list instead of appending to it, so it has to run before the sessions
        // add their own attentions.
        view.waiting = flows::run_attentions(*flows);
        count_runs(*flows, view);
    }
    for (const links::SessionHandle& session : part.sessions) {
        session->inspect([&](const tov::SessionView& session_view) {
            add_session(view, project, session_view);
        });
    }
    // The views are copied by now, so the handles are dropped early; a session forgotten meanwhile
    // is not kept alive for the rest of the build.
    part.sessions.clear();
    // Sorting has to wait until both the flows and the sessions have added their entries.
    tov::ProjectView::order_waiting(view.waiting);
    if (flows) add_active_runs(*flows, view.active_rounds);

    // A copy, so sources replaced during the build do not affect this snapshot.
    const ProjectViewSources sources = hub.view_sources();
    view.project = project;
    // An empty version counts as not known yet and leaves the field at its default.
    if (auto host = hub.host_version(); !host.empty()) view.host_version = std::move(host);
    if (auto agent = hub.agent_version(); !agent.empty()) view.agent_version = std::move(agent);
    view.diagnostics = hub.diagnostics();
    if (flows) view.flows = flows::project_runs(*flows, project);
    add_sources(sources, project, known_providers, view);
    // Drafts are looked up by absolute path, while the other sources get the project text as it
    // was given.
    if (!common::text::is_blank(project)) {
        view.git_commit_drafts =
            hub.commit_drafts().project_drafts(tov::local::absolute_path(project));
    }
    if (sources.terminals) view.terminals = terminal::hub::list_infos(*sources.terminals, project);
    return view;
}

}  // namespace brelk::host::sessions
