#include "sessions/session_lookups.hpp"

#include "brelk/common/task_scope.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "routines/routine_rounds.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;

namespace {

bool same_project(const tov::SessionView& view, std::string_view project) {
    return common::text::iequals_ascii(view.project, project);
}

bool live_of(const tov::SessionView& view, std::string_view project) {
    return !view.archived && same_project(view, project);
}

// A live session of exactly this project folder, as the peers of an agent are: on Linux a
// folder that differs in letter case is another project, whose sessions an agent of this
// one must neither list nor reach.
bool live_peer_of(const tov::SessionView& view, std::string_view project) {
    return !view.archived && view.project == project;
}

// The first session at or after the cursor whose view passes `test`; the cursor
// moves past it. `test` runs under the session's lock.
template <class Test>
links::SessionHandle next_where(CatalogueCursor& cursor, Test&& test) {
    while (cursor.position != cursor.end) {
        const links::SessionHandle& session = cursor.position->second;
        ++cursor.position;
        bool match = false;
        session->inspect([&](const tov::SessionView& view) { match = test(view); });
        if (match) return session;
    }
    return nullptr;
}

// The first match's value made from its view under the session's lock.
template <class T, class Make>
std::optional<T> next_made(CatalogueCursor& cursor, Make&& make) {
    while (cursor.position != cursor.end) {
        const links::SessionHandle& session = cursor.position->second;
        ++cursor.position;
        std::optional<T> made;
        session->inspect([&](const tov::SessionView& view) { made = make(view, session); });
        if (made) return made;
    }
    return std::nullopt;
}

}  // namespace

CatalogueCursor walk(const HubState& state) {
    return {state.sessions.begin(), state.sessions.end()};
}

namespace {

// The session `id` when its view passes `test` (run under the session's lock); none otherwise.
template <class Test>
links::SessionHandle find_session_where(const HubState& state, const std::optional<std::string>& id,
                                        Test&& test) {
    if (!id) return nullptr;
    const auto found = state.sessions.find(*id);
    if (found == state.sessions.end()) return nullptr;
    bool match = false;
    found->second->inspect([&](const tov::SessionView& view) { match = test(view); });
    return match ? found->second : nullptr;
}

}  // namespace

links::SessionHandle find_project_session(const HubState& state,
                                          const std::optional<std::string>& id,
                                          std::string_view project) {
    return find_session_where(
        state, id, [&](const tov::SessionView& view) { return same_project(view, project); });
}

links::SessionHandle find_peer_session(const HubState& state, const std::optional<std::string>& id,
                                       std::string_view project) {
    return find_session_where(
        state, id, [&](const tov::SessionView& view) { return live_peer_of(view, project); });
}

Result<links::SessionHandle> require_project_session(const HubState& state,
                                                     const std::optional<std::string>& id,
                                                     std::string_view project) {
    if (auto session = find_project_session(state, id, project)) return session;
    return fail(ErrorKind::NotFound, tov::tov_text::text("ProjectSessionNotFound"));
}

links::SessionHandle find_git_session(const HubState& state, std::string_view project) {
    auto cursor = walk(state);
    return next_where(cursor, [&](const tov::SessionView& view) {
        return live_of(view, project) && view.is_git();
    });
}

links::SessionHandle find_flow_session(const HubState& state, std::string_view project,
                                       std::string_view flow_path) {
    auto cursor = walk(state);
    return next_where(cursor, [&](const tov::SessionView& view) {
        return live_of(view, project) && view.flow_path &&
               common::text::iequals_ascii(*view.flow_path, flow_path);
    });
}

std::vector<tov::SessionView> project_sessions(SessionHub& hub, std::string_view project) {
    return hub.with_state([&](const HubState& state) {
        std::vector<tov::SessionView> views;
        auto cursor = walk(state);
        while (auto view = next_project_session_view(cursor, project))
            views.push_back(std::move(*view));
        return views;
    });
}

std::optional<std::string> author_title(SessionHub& hub, std::string_view project,
                                        const std::optional<std::string>& author) {
    if (!author || common::text::trim(*author).empty()) return std::nullopt;
    if (common::text::iequals_ascii(*author, "user")) return std::string("User");
    return hub.with_state([&](const HubState& state) -> std::optional<std::string> {
        const links::SessionHandle session = find_project_session(state, author, project);
        if (!session) return std::nullopt;
        std::string title;
        session->inspect([&title](const tov::SessionView& view) { title = view.title; });
        return title;
    });
}

std::optional<SessionSummary> next_session_summary(CatalogueCursor& cursor,
                                                   std::string_view project) {
    return next_made<SessionSummary>(
        cursor,
        [&](const tov::SessionView& view,
            const links::SessionHandle&) -> std::optional<SessionSummary> {
            if (!live_peer_of(view, project)) return std::nullopt;
            return SessionSummary{view.id,
                                  view.title,
                                  view.state,
                                  view.role,
                                  view.current_task,
                                  view.last_activity_utc,
                                  view.state == tov::session_state::running};
        });
}

std::optional<ListedSession> next_listed_session(CatalogueCursor& cursor, std::string_view project,
                                                 bool all_projects) {
    return next_made<ListedSession>(
        cursor,
        [&](const tov::SessionView& view,
            const links::SessionHandle& handle) -> std::optional<ListedSession> {
            if (!all_projects && !same_project(view, project)) return std::nullopt;
            return ListedSession{view.id,       view.project, view.title, view.last_activity_utc,
                                 view.archived, handle};
        });
}

std::optional<tov::SessionView> next_project_session_view(CatalogueCursor& cursor,
                                                          std::string_view project) {
    return next_made<tov::SessionView>(
        cursor,
        [&](const tov::SessionView& view,
            const links::SessionHandle&) -> std::optional<tov::SessionView> {
            if (!same_project(view, project)) return std::nullopt;
            return view;
        });
}

links::SessionHandle next_other_running_session(CatalogueCursor& cursor, std::string_view project,
                                                const std::optional<std::string>& except) {
    return next_where(cursor, [&](const tov::SessionView& view) {
        return live_peer_of(view, project) && view.state == tov::session_state::running &&
               (!except || view.id != *except);
    });
}

links::SessionHandle next_other_project_session(CatalogueCursor& cursor, std::string_view project,
                                                const std::optional<std::string>& except) {
    return next_where(cursor, [&](const tov::SessionView& view) {
        return live_peer_of(view, project) && (!except || view.id != *except);
    });
}

links::SessionHandle next_session_matching(CatalogueCursor& cursor, std::string_view project,
                                           std::string_view text) {
    return next_where(cursor, [&](const tov::SessionView& view) {
        return live_peer_of(view, project) &&
               (common::text::ascii_lower(view.id).starts_with(text) ||
                common::text::iequals_ascii(view.title, text));
    });
}

links::SessionHandle next_session_with_missing_history(CatalogueCursor& cursor,
                                                       const links::SessionStoreLink& store) {
    return next_where(
        cursor, [&](const tov::SessionView& view) { return store.agent_history_missing(view); });
}

HookRunCursor hook_runs_of(const links::HooksLink& hooks, std::string_view session_id) {
    return HookRunCursor{hooks.hook_runs(session_id), 0};
}

std::optional<links::HookRunInfo> next_running_hook_run(HookRunCursor& cursor) {
    while (cursor.position < cursor.runs.size()) {
        const links::HookRunInfo& run = cursor.runs[cursor.position++];
        if (run.running) return links::HookRunInfo{run.id, run.title, true};
    }
    return std::nullopt;
}

AdmittedCommand::AdmittedCommand() {
    if (auto* scope = common::current_scope<tov::tov_text::RequestScope>()) {
        previous_ = std::exchange(scope->in_admitted_command, true);
    }
}

AdmittedCommand::~AdmittedCommand() {
    if (auto* scope = common::current_scope<tov::tov_text::RequestScope>())
        scope->in_admitted_command = previous_;
}

bool inside_admitted_command() {
    const auto* scope = common::current_scope<tov::tov_text::RequestScope>();
    return scope != nullptr && scope->in_admitted_command;
}

namespace {

// Ends a request that this task began, on every path.
class BegunRequest {
  public:
    explicit BegunRequest(std::shared_ptr<SessionHub> hub) : hub_(std::move(hub)) {}
    BegunRequest(const BegunRequest&) = delete;
    BegunRequest& operator=(const BegunRequest&) = delete;
    ~BegunRequest() {
        if (hub_) hub_->end_request();
    }

  private:
    std::shared_ptr<SessionHub> hub_;
};

}  // namespace

asio::awaitable<links::CommandOutcome> send_to_routine_session(std::weak_ptr<SessionHub> weak,
                                                               std::string project,
                                                               std::string session_id,
                                                               std::string text, bool try_once) {
    const auto hub = weak.lock();
    if (!hub) co_return fail(ErrorKind::Closed, tov::tov_text::text("TheHostIsStopping"));
    std::optional<BegunRequest> begun;
    if (!inside_admitted_command()) {
        if (auto admitted = hub->begin_request(); !admitted)
            co_return std::unexpected(admitted.error());
        begun.emplace(hub);
    }
    const std::string not_found = tov::tov_text::text("ProjectSessionNotFound");
    auto session = hub->with_state([&](const HubState& state) -> Result<links::SessionHandle> {
        auto found = require_project_session(state, session_id, project);
        if (!found) return found;
        bool routine = false;
        tov::SessionView view;
        (*found)->inspect([&](const tov::SessionView& v) {
            routine = v.is_routine();
            if (routine) view = v;
        });
        const bool missing =
            routine && hub->services().store && hub->services().store->agent_history_missing(view);
        if (!routine || missing) return fail(ErrorKind::NotFound, not_found);
        return found;
    });
    if (!session) co_return std::unexpected(session.error());
    tov::TovCommand command = tov::TovCommand::empty();
    command.action = "send";
    command.project = project;
    command.session = session_id;
    command.key = tov::local::new_id();
    command.text = std::move(text);
    co_return co_await (*session)->execute_command(
        std::move(command),
        try_once ? links::CommandLockWait::try_once : links::CommandLockWait::at_most_250ms);
}

asio::awaitable<std::optional<std::string>> head_commit_task(SessionHub& hub, std::string folder) {
    auto reading =
        routines::read_head(hub.services().git, hub.services().blocking, std::move(folder));
    co_return co_await std::move(reading);
}

asio::awaitable<void> git_inspect_job(std::shared_ptr<SessionHub> hub, std::string project) {
    const auto git = hub->services().git;
    if (!git || hub->services().blocking == nullptr || hub->stopping()) co_return;
    auto sessions = project_sessions(*hub, project);
    auto inspect = [git, project = std::move(project), sessions = std::move(sessions)] {
        git->inspect_project(project, sessions);
    };
    co_await common::run_blocking(*hub->services().blocking, std::move(inspect));
}

}  // namespace brelk::host::sessions
