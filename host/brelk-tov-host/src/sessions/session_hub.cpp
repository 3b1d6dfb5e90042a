/*
 * Keeps the table of live sessions, counts running commands and coordinates the host's stop.
 * Table, revision, command count and stop flag are guarded by mutex_, while the parts installed at
 * start-up, such as the runtime factory and the view sources, have setup_mutex_. A change raises
 * the revision, which is sent to whoever follows revisions_. Stopping sets a flag that makes
 * begin_request refuse new commands, and end_request signals once the last admitted command is
 * done.
 */
#include "brelk/tov_host/sessions/session_hub.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <vector>

#include "brelk/common/task.hpp"
#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;

SessionHub::SessionHub(links::HubServices services, links::VerbTable verbs)
    : services_(std::move(services)), verbs_(std::move(verbs)) {}

void SessionHub::retention_sweep(std::chrono::system_clock::time_point now) {
    if (services_.maintenance && services_.sweep_retention)
        services_.sweep_retention(*this, *services_.maintenance, now);
}

// The stop check and the count share one lock, so a stop cannot slip in between. Each success must
// be matched by one end_request; a refused request was not counted and must not be.
Status SessionHub::begin_request() {
    const std::lock_guard lock(mutex_);
    if (state_.stopping) return fail(ErrorKind::Conflict, tov::tov_text::text("TheHostIsStopping"));
    ++state_.active_commands;
    return {};
}

void SessionHub::end_request() {
    const std::lock_guard lock(mutex_);
    // The count before the decrement decides: with 2 commands the first end is silent, the second
    // sees 1 and signals if the hub is stopping. At 0 nothing is subtracted, which keeps the
    // unsigned counter from wrapping.
    const std::uint64_t before = state_.active_commands;
    if (before > 0) --state_.active_commands;
    if (before <= 1 && state_.stopping) idle_signal_.send(true);
}

void SessionHub::publish_change() {
    const std::lock_guard lock(mutex_);
    bump_revision_locked(state_);
}

// The caller must hold mutex_. Sending under the same lock makes the revisions go out in rising
// order.
void SessionHub::bump_revision_locked(HubState& state) {
    ++state.revision;
    revisions_.send(state.revision);
}

// Called with mutex_ held, and reads the flow table and the sessions beneath it. Code that holds
// one of their locks must therefore not wait for the hub lock. The cheap command count is checked
// first, the walk over the sessions last.
bool SessionHub::busy_locked(const HubState& state) const {
    if (state.active_commands != 0) return true;
    if (services_.flows) {
        const bool running = services_.flows->with_table(
            [](const flows::FlowHub::RunTable& runs, const flows::FlowHub::RunTable&) {
                return std::any_of(runs.begin(), runs.end(), [](const auto& entry) {
                    return flows::run_is_active(*entry.second);
                });
            });
        if (running) return true;
    }
    if (services_.automation && services_.automation->running_trigger_runs() != 0) return true;
    for (const auto& [id, session] : state.sessions) {
        bool busy = false;
        session->inspect([&busy](const tov::SessionView& view) {
            // An idle session still counts as busy while it has pending entries or an open
            // question.
            busy = view.state != tov::session_state::idle || !view.pending.empty() ||
                   view.question.has_value();
        });
        if (busy) return true;
    }
    return false;
}

bool SessionHub::request_stop(bool only_idle) {
    {
        const std::lock_guard lock(mutex_);
        // Checked under the same lock that sets the flag, so no command can start between the two.
        // A refusal leaves the hub unchanged; with only_idle false the stop goes ahead despite
        // running work.
        if (only_idle && busy_locked(state_)) return false;
        state_.stopping = true;
        bump_revision_locked(state_);
    }
    // Automation is shut down outside the hub lock and before the stop signal goes out.
    if (services_.automation) services_.automation->shutdown();
    stop_signal_.send(true);
    return true;
}

Status SessionHub::install_runtime_factory(std::shared_ptr<links::SessionRuntimeFactory> factory) {
    const std::lock_guard lock(setup_mutex_);
    if (runtimes_)
        return fail(ErrorKind::Conflict, "The session environment is already installed.");
    runtimes_ = std::move(factory);
    return {};
}

// Starts a runtime for the record and enters it in the table, replacing an entry with the same id.
// The revision is not raised here, so followers learn of the session with the next published
// change.
Result<links::SessionHandle> SessionHub::spawn_session_runtime(tov::SessionView view) {
    std::shared_ptr<links::SessionRuntimeFactory> factory;
    {
        const std::lock_guard lock(setup_mutex_);
        // The factory is copied so that spawning runs without the setup lock.
        factory = runtimes_;
    }
    if (!factory) return fail(ErrorKind::Internal, "The session environment is not installed.");
    if (!view.last_activity_utc) {
        view.last_activity_utc = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }
    // The id is copied first because the view is moved into the factory on the next line.
    std::string id = view.id;
    links::SessionHandle handle = factory->spawn(std::move(view));
    links::SessionHandle replaced;
    {
        const std::lock_guard lock(mutex_);
        auto& slot = state_.sessions[id];
        replaced = std::exchange(slot, handle);
    }
    return handle;  // `replaced` is released here, outside the hub lock
}

void SessionHub::forget_session(std::string_view id) {
    // Declared before the lock and so destroyed after it: if this is the last handle, the session
    // ends outside the hub lock.
    links::SessionHandle released;
    const std::lock_guard lock(mutex_);
    // `id` is still used after the erase, so it must not point into the table's own key. An
    // unknown id skips this block, but the clean-up and the new revision below still happen.
    if (const auto found = state_.sessions.find(id); found != state_.sessions.end()) {
        released = std::move(found->second);
        state_.sessions.erase(found);
    }
    peers_.forget(id);
    if (services_.hooks) services_.hooks->forget_session(id);
    std::erase_if(state_.focus, [id](const auto& entry) { return entry.second == id; });
    bump_revision_locked(state_);
}

void SessionHub::notify_observer(std::string_view subject, std::string_view message) const {
    if (services_.observer) services_.observer(subject, message);
}

tov::ProjectView SessionHub::project_view(const std::string& project) {
    return build_project_view(*this, project);
}

// Ends the session through its ordinary command path and waits for the command lock instead of
// giving up when it is taken. The handle is taken by value to keep the session alive across the
// wait, and the command's result is dropped.
asio::awaitable<void> SessionHub::shutdown_session(links::SessionHandle handle) {
    tov::TovCommand command = tov::TovCommand::empty();
    command.action = "shutdown";
    static_cast<void>(
        co_await handle->execute_command(std::move(command), links::CommandLockWait::wait));
}

asio::awaitable<Result<common::GatePermit>> SessionHub::lock_catalog(
    common::CancellationToken token) {
    auto permit = co_await catalog_.acquire(std::move(token));
    // Just the message of a closed gate is replaced; other errors, such as a cancelled wait, are
    // passed on as they are.
    if (!permit && permit.error().kind == ErrorKind::Closed) {
        co_return fail(ErrorKind::Closed, kCatalogClosedMessage);
    }
    co_return permit;
}

void SessionHub::close_catalog() { catalog_.close(); }

void SessionHub::set_agent_version(std::string version) {
    const std::lock_guard lock(setup_mutex_);
    agent_version_ = std::move(version);
}

std::string SessionHub::agent_version() const {
    const std::lock_guard lock(setup_mutex_);
    return agent_version_;
}

void SessionHub::set_host_version(std::string version) {
    const std::lock_guard lock(setup_mutex_);
    host_version_ = std::move(version);
}

void SessionHub::set_diagnostics_source(
    std::function<std::vector<tov::HostDiagnosticEvent>()> source) {
    const std::lock_guard lock(setup_mutex_);
    diagnostics_source_ = std::move(source);
}

std::string SessionHub::host_version() const {
    const std::lock_guard lock(setup_mutex_);
    return host_version_;
}

std::vector<tov::HostDiagnosticEvent> SessionHub::diagnostics() const {
    std::function<std::vector<tov::HostDiagnosticEvent>()> source;
    {
        const std::lock_guard lock(setup_mutex_);
        // Copied so that the source runs without the setup lock and may itself call hub methods
        // that take it.
        source = diagnostics_source_;
    }
    return source ? source() : std::vector<tov::HostDiagnosticEvent>{};
}

void SessionHub::set_view_sources(ProjectViewSources sources) {
    const std::lock_guard lock(setup_mutex_);
    view_sources_ = std::move(sources);
}

ProjectViewSources SessionHub::view_sources() const {
    const std::lock_guard lock(setup_mutex_);
    return view_sources_;
}

bool SessionHub::stopping() const {
    const std::lock_guard lock(mutex_);
    return state_.stopping;
}

std::uint64_t SessionHub::revision() const {
    const std::lock_guard lock(mutex_);
    return state_.revision;
}

std::uint64_t SessionHub::active_commands() const {
    const std::lock_guard lock(mutex_);
    return state_.active_commands;
}

std::shared_ptr<SessionHub> start(links::HubServices services, links::VerbTable verbs) {
    return std::make_shared<SessionHub>(std::move(services), std::move(verbs));
}

asio::awaitable<void> shutdown_sessions(SessionHub& hub) {
    const auto executor = co_await asio::this_coro::executor;
    // Handles are copied first, because the tasks below cannot run under the hub lock. Sessions
    // added later are not included.
    std::vector<links::SessionHandle> sessions = hub.with_state([](const HubState& state) {
        std::vector<links::SessionHandle> out;
        for (const auto& entry : state.sessions) out.push_back(entry.second);
        return out;
    });
    std::vector<common::Task<void>> ending;
    // All shutdowns are started before the first join, so they overlap, and one slow session does
    // not delay the start of the others.
    for (auto& session : sessions)
        ending.push_back(common::spawn_task(executor, hub.shutdown_session(session)));
    for (const auto& task : ending) static_cast<void>(co_await task.join());
}

}  // namespace brelk::host::sessions
