// The runtime state of one agent session: queue, questions, rows of its own,
// hook-run state, queued files and the start of a history import.
#include "brelk/tov_sessions/runtime_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/attachment_formats.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::sessions::runtime {
namespace fs = std::filesystem;

// Holds what a session knows while the host runs and keeps its view in step with its feed: methods
// that write a row also refresh the feed revision in the view, and those that append refresh the
// row count. Session's methods take no lock, so callers reach a shared session through
// SessionHandle::lock. publish_session copies the view under that lock and calls the observer
// after releasing it. Hook runs are tied to hook_generation, and queued files live as long as a
// pending or retry message names them.
UtcTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Session Session::open(tov::SessionView view, fs::path folder, bool want_failed_round) {
    Session session;
    session.view = std::move(view);
    session.folder = std::move(folder);
    std::error_code ec;
    const fs::path imported = session.folder / kImportedDir;
    // A folder with imported history takes precedence over the session's own feed. With the error
    // code overload, a failed check counts as no import instead of throwing.
    auto opened = feed_db::FeedDb::open(fs::is_directory(imported, ec) ? imported : session.folder,
                                        want_failed_round);
    session.feed = std::move(opened.feed);
    // Without a loaded feed the count and revision that came with the view are kept.
    if (session.feed->loaded()) {
        session.view.count = session.feed->next_index();
        session.view.feed_revision = static_cast<std::int64_t>(session.feed->revision());
    }
    return session;
}

bool Session::is_active() const noexcept {
    return prompt_in_flight || history_import.has_value() ||
           view.state != tov::session_state::idle || view.question.has_value();
}

// A noted failed connection holds the queue back until apply_model_choice clears it.
bool Session::has_next_message() const noexcept {
    return !view.failed_connection && (view.next.has_value() || !view.pending.empty());
}

// Wider than is_active: requests in flight and waiting messages count too, even while the agent is
// idle.
bool Session::is_busy() const noexcept {
    return is_active() || !in_flight_requests.empty() || !view.pending.empty();
}

// Hands out each round's outcome once. A second call finds the flag cleared and returns nullopt,
// so a round is not reported twice.
std::optional<RoundOutcome> Session::take_round_outcome(std::string status,
                                                        std::optional<std::string> message) {
    if (!round_outcome_pending) return std::nullopt;
    round_outcome_pending = false;
    return RoundOutcome{view.project, view.id, std::move(status), std::move(message)};
}

void Session::remember_send_key(const std::string& key) {
    // A known key keeps its place in the queue. The set and the queue thus hold the same keys,
    // each once.
    if (!recent_send_key_set.insert(key).second) return;
    recent_send_keys.push_back(key);
    if (recent_send_keys.size() > kRecentSendKeys) {
        // The set entry goes first, because the lookup uses the string that pop_front destroys.
        recent_send_key_set.erase(recent_send_keys.front());
        recent_send_keys.pop_front();
    }
}

// Tells whether a message with this key was already accepted. The checks in memory come first, and
// the feed is searched last.
bool Session::took_message(std::string_view key) const {
    if (in_flight_requests.contains(std::string(key))) return true;
    if (in_flight && in_flight->key == key) return true;
    if (recent_send_key_set.contains(key)) return true;
    // A repeat can come long after the first (a desktop that ended before the reply sends it
    // again when it starts), and a host started anew remembers no key: the feed decides.
    return view.agent_id && feed_has_message(tov::local::join_colon(*view.agent_id, key));
}

bool Session::feed_has_message(std::string_view message_id) const {
    return feed && feed->holds_message(message_id);
}

// Needs an open feed, which it uses without a test. Returns the index of the new row.
std::int32_t Session::add_feed_row(std::string kind, std::string text,
                                   std::optional<std::string> status) {
    const std::int32_t index =
        feed->append(FeedRow::make(std::move(kind), std::move(text), std::move(status)));
    view.count = feed->next_index();
    view.feed_revision = static_cast<std::int64_t>(feed->revision());
    return index;
}

void Session::add_user_row(const tov::PendingMessage& message, std::string message_id) {
    // The row reads as the agent stores the message: its text (none when blank), then the
    // "[name]" token of each attachment, and where each picture's token stands.
    std::string text = common::text::is_blank(message.text) ? std::string() : message.text;
    std::vector<FeedImage> images;
    for (const tov::QueuedAttachment& attachment : message.attachments) {
        // Taken before the token is added and counted in UTF-16 units: text "Hi" with a.png gives
        // offset 2 and the row "Hi[a.png]".
        const auto offset = static_cast<std::int32_t>(common::text::utf16_length(text));
        text += "[" + attachment.name + "]";
        const auto mime = tov::AttachmentFormats::mime_for(attachment.name);
        // Other attachments, and names without a known type, leave just their token in the text.
        if (mime && (*mime == "image/png" || *mime == "image/jpeg"))
            images.push_back({attachment.name, attachment.hash, offset});
    }
    FeedRow row = FeedRow::make(tov::row_kind::user, std::move(text));
    if (!images.empty()) row.images = std::move(images);
    row.key = std::move(message_id);
    row.timestamp = utc_now();
    row.system_instruction = message.system_instruction;
    feed->append(std::move(row));
    feed->flush();
    view.count = feed->next_index();
    view.feed_revision = static_cast<std::int64_t>(feed->revision());
    // Comes after the message's own row, so that a waiting "limit" row lands directly behind the
    // feedback it concludes.
    conclude_hook_feedback(message.key);
}

// With a key, concludes only the feedback of that key; with nullopt, whichever is waiting. Without
// a feed the entry stays for later.
void Session::conclude_hook_feedback(std::optional<std::string_view> key) {
    if (!concluding_hook_row || !feed || (key && *key != concluding_hook_row->key)) return;
    // Taken out and cleared before the row is added, so one feedback cannot produce two "limit"
    // rows.
    const feed_db::HookDetails details = std::move(concluding_hook_row->details);
    concluding_hook_row.reset();
    add_hook_row("", "limit", details);
}

std::int32_t Session::add_hook_row(std::string text, std::string status,
                                   const feed_db::HookDetails& details) {
    FeedRow row = FeedRow::make(tov::row_kind::hook, std::move(text), std::move(status));
    row.hook_name = details.name;
    row.hook_iteration = details.iteration;
    row.hook_max_iterations = details.max_iterations;
    row.timestamp = utc_now();
    const std::int32_t index = feed->append(std::move(row));
    view.count = feed->next_index();
    view.feed_revision = static_cast<std::int64_t>(feed->revision());
    return index;
}

// Notes the message to retry and the row where the round failed. For a connection failure it also
// marks the connection in the view and on that row and returns a report.
std::optional<SessionErrorReport> Session::record_failed_round(
    std::optional<tov::PendingMessage> retry, bool connection_failure) {
    view.retry_message = std::move(retry);
    // Takes the newest row as the end of the failed round, so call this after that row is added
    // and before another: a count of 8 gives row 7.
    view.failed_row = view.count - 1;
    if (!connection_failure) return std::nullopt;
    view.failed_connection = view.choice ? view.choice->connection : std::nullopt;
    // Read from the bound options, which detach_agent clears; once they are gone the version is 0.
    view.failed_version = bound_options ? bound_options->access_version : 0;
    auto rows = feed->read_rows(*view.failed_row, 1);
    // The row is changed only if the feed returned the one asked for. The report is returned
    // either way.
    if (!rows.empty() && rows.front().index == *view.failed_row) {
        FeedRow& end = rows.front();
        end.failed_connection = view.failed_connection;
        end.failed_provider = view.choice ? std::optional(view.choice->provider) : std::nullopt;
        feed->replace(end);
        view.feed_revision = static_cast<std::int64_t>(feed->revision());
    }
    return SessionErrorReport{view.project, view.id, view.error, view.failed_connection,
                              view.failed_version};
}

void Session::clear_retry() {
    view.retry_message.reset();
    view.failed_row.reset();
    // Pruning must follow the resets, since a retry message that is still set would keep its
    // files.
    prune_queued_files();
}

void Session::apply_model_choice(tov::ModelChoice choice, std::string_view connection_name) {
    std::optional<tov::ModelChoice> old = std::exchange(view.choice, std::move(choice));
    // Done even when the same choice is made again, so choosing a model always lifts a failed
    // connection and its error.
    view.next.reset();
    view.failed_connection.reset();
    view.error.reset();
    const tov::ModelChoice& now = *view.choice;
    // No row is written for an unchanged choice, nor when the session has no history or still
    // needs a replay.
    if (old == now || !view.has_history || view.needs_replay) return;
    // With provider, model and connection unchanged, the row names just the effort, or "Default"
    // when none is set.
    if (old && old->provider == now.provider && old->model == now.model &&
        old->connection == now.connection) {
        add_feed_row("effort", now.effort.value_or("Default"));
        return;
    }
    // The connection's name stands first, or the provider if that name is blank: "Work", "m1" and
    // effort "high" give "Work / m1 · high".
    std::string text =
        (common::text::is_blank(connection_name) ? now.provider : std::string(connection_name)) +
        " / " + now.model;
    if (now.effort) text += " \u00B7 " + *now.effort;
    add_feed_row("model", std::move(text));
}

bool Session::set_row_status(const tov::Permission& question, std::string status) {
    auto rows = feed->read_rows(question.row, 1);
    if (rows.empty() || rows.front().index != question.row) return false;
    FeedRow& row = rows.front();
    // The first status wins. An answer and a withdrawal may both arrive, and the later one gets
    // false and changes nothing.
    if (row.status) return false;
    row.status = std::move(status);
    feed->replace(row);
    view.feed_revision = static_cast<std::int64_t>(feed->revision());
    // A newer question in the view must survive the settling of an older one.
    if (view.question == question) view.question.reset();
    return true;
}

// Moves the state on only if this call settled the row and the session was still waiting for an
// answer.
void Session::settle_question(const tov::Permission& question, std::string status,
                              std::string next_state) {
    if (set_row_status(question, std::move(status)) &&
        view.state == tov::session_state::requires_action)
        view.state = std::move(next_state);
}

void Session::withdraw_question() {
    // The question is moved into a local first, so hook_question is already empty while its row is
    // settled.
    auto taken = std::exchange(hook_question, std::nullopt);
    if (taken) settle_question(taken->question, "withdrawn", std::string(tov::session_state::idle));
}

void Session::clear_live() {
    view.live_phase.reset();
    view.live_text.reset();
    view.live_reply.reset();
    view.live_chars = 0;
}

void Session::end_hook_live_state() {
    view.active_hook_name.reset();
    view.active_hook_iteration = 0;
    view.active_hook_max_iterations = 0;
    clear_live();
}

// Returns false, without raising the generation, when there is nothing to stop.
bool Session::stop_hook_run() {
    if (!hook_run_active() && !hook_question && view.state != tov::session_state::running_hook)
        return false;
    // Calls that still carry the old number are refused from here on by the functions that report
    // on hook runs.
    ++hook_generation;
    end_hook_live_state();
    if (view.state == tov::session_state::running_hook ||
        view.state == tov::session_state::requires_action)
        view.state = tov::session_state::idle;
    return true;
}

void Session::clear_queue() { view.pending.clear(); }

void Session::remove_queued_by_key(std::string_view key) {
    std::erase_if(view.pending, [&](const tov::PendingMessage& m) { return m.key == key; });
}

// Returns nullopt for an index past the end; the remaining messages keep their order.
std::optional<tov::PendingMessage> Session::take_queued_at(std::size_t index) {
    if (index >= view.pending.size()) return std::nullopt;
    tov::PendingMessage taken = std::move(view.pending[index]);
    view.pending.erase(view.pending.begin() + static_cast<std::ptrdiff_t>(index));
    return taken;
}

bool Session::is_in_flight(std::string_view key) const {
    return in_flight_requests.contains(std::string(key));
}

// Deletes queued files that no pending message and no retry message names, then the folder itself
// if nothing is left.
void Session::prune_queued_files() const {
    std::set<std::string, std::less<>> kept;
    const auto keep = [&](const tov::PendingMessage& m) {
        for (const auto& a : m.attachments) {
            std::string name = a.hash;
            // Names are compared in ASCII upper case, so a hash "ab12" also keeps a file called
            // "AB12".
            std::ranges::transform(name, name.begin(),
                                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
            kept.insert(std::move(name));
        }
    };
    for (const auto& m : view.pending) keep(m);
    if (view.retry_message) keep(*view.retry_message);

    const fs::path dir_path = queued_files_folder();
    struct stat st {};
    if (::lstat(dir_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // O_NOFOLLOW makes the open fail if a link took the folder's place after the lstat above.
    const int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success the directory stream owns fd and closedir closes it, so just the failure branch
    // closes it by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat entry_st {};
        // Links, and entries that cannot be examined, are left alone and keep the folder in place.
        if (::fstatat(fd, entry->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(entry_st.st_mode)) {
            empty = false;
            continue;
        }
        std::string upper = common::text::sanitize_utf8(name);
        std::ranges::transform(upper, upper.begin(),
                               [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
        // A kept name ends the test before unlinkat runs. With flags 0 unlinkat does not remove
        // directories, so a subfolder stays and counts as content.
        if (kept.contains(upper) || ::unlinkat(fd, entry->d_name, 0) != 0) empty = false;
    }
    ::closedir(dir);
    // rmdir refuses a folder that has gained a file since the loop, so such a file is not lost.
    if (empty) (void)::rmdir(dir_path.c_str());
}

// Makes the cost shown so far the base for what follows and forgets the current part; without a
// known cost there is no base.
void Session::rebase_cost() {
    cost.base = view.cost ? std::optional(view.cost->to_double()) : std::nullopt;
    cost.current.reset();
    cost.unknown = view.unknown_cost;
}

// Prepares an empty folder for replayed history. history_import is set as the last step, so after
// an error the session has no import.
acp::AcpResult<void> Session::begin_history_import() {
    // An earlier import is dropped before its files are removed.
    history_import.reset();
    const fs::path replaying = folder / kReplayingDir;
    feed_db::remove_feed_files(replaying);
    struct stat st {};
    // If the folder still exists after its feed files were removed, the import is refused instead
    // of writing into it.
    if (::lstat(replaying.c_str(), &st) == 0)
        return std::unexpected(
            acp::RpcError::local(tov::tov_text::text("TheHistoryImportDirectoryIsIn")));
    if (auto ok = platform::make_private_dirs(folder); !ok)
        return std::unexpected(acp::RpcError::local(ok.error().message));
    // A fresh folder: mkdir neither follows nor reuses anything put in its place.
    if (::mkdir(replaying.c_str(), 0700) != 0)
        return std::unexpected(acp::RpcError::local(platform::system_error_text(errno)));
    auto import = feed_db::ImportFeed::create(replaying);
    if (!import) return std::unexpected(acp::RpcError::local(import.error().message));
    history_import.emplace(HistoryImport{std::move(*import), {}});
    return {};
}

// Copies of a handle share one session and one environment. A null environment is replaced by a
// default one, so environment() has something to refer to.
SessionHandle::SessionHandle(Session session, std::shared_ptr<const SessionEnvironment> environment)
    : shared_(std::make_shared<Shared>()) {
    shared_->session = std::move(session);
    shared_->environment =
        environment ? std::move(environment) : std::make_shared<const SessionEnvironment>();
}

// One lock covers both the test and the read. A session without a feed reports 0.
std::uint64_t SessionHandle::feed_revision() const {
    const auto locked = lock();
    return locked->feed ? locked->feed->revision() : 0;
}

std::string SessionHandle::project() const { return lock()->view.project; }

bool SessionHandle::has_agent() const { return lock()->connection != nullptr; }

tov::SessionView snapshot_view(const SessionHandle& handle) { return handle.lock()->view; }

void publish_view(const SessionEnvironment& environment, tov::SessionView view, bool muted) {
    // Nothing goes out for a muted session, once stopping has begun, or without an observer.
    if (muted || environment.stop.is_cancelled() || !environment.view_observer) return;
    environment.view_observer(std::move(view));
}

void publish_session(const SessionHandle& handle) {
    tov::SessionView view;
    bool muted = false;
    {
        const auto session = handle.lock();
        view = session->view;
        muted = session->deleted || session->publishing_muted;
    }
    publish_view(handle.environment(), std::move(view), muted);
}

boost::asio::awaitable<void> publish_session_on_pool(SessionHandle handle) {
    common::BlockingPool* const pool = handle.environment().blocking;
    // Without a pool the observer runs right here on the calling thread.
    if (pool == nullptr) {
        publish_session(handle);
        co_return;
    }
    // A named callable: a temporary with a destructor inside a co_await expression is not safe
    // with g++ 12.
    auto publish = [handle] { publish_session(handle); };
    co_await common::run_blocking(*pool, std::move(publish));
}

}  // namespace brelk::sessions::runtime
