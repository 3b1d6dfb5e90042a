#include "brelk/tov_host/sessions/session_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/feed_db.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoredSessionFile = "session.json";
constexpr std::string_view kRetiredSuffix = ".deleted";

// A running round that nobody has to see at once: its copies may wait for the flush.
bool quiet_running(const tov::SessionView& v) {
    return v.state == tov::session_state::running && !v.question && !v.error && !v.finished &&
           v.pending.empty() && !v.next && !v.failed_connection && !v.archived &&
           !v.archive_transfer_pending;
}

Error invalid_session_directory() {
    return Error{ErrorKind::Input, tov::tov_text::text("InvalidSessionDirectory")};
}

bool is_directory_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Size of a regular file that is not a link; 0 for anything else.
std::uint64_t regular_file_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Calls visit(name, stat) for every entry of an open folder but "." and "..",
// as the entry itself: links are not followed.
template <class Visit>
void for_each_entry(int folder_fd, Visit&& visit) {
    for (const platform::DirEntry& entry : platform::list_dir(folder_fd))
        visit(entry.name, entry.status);
}

// Bytes of the files below a folder, walked with a stack; links and unreadable
// folders are skipped.
std::uint64_t tree_size(const fs::path& root) {
    std::uint64_t total = 0;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        const platform::UniqueFd fd(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) continue;
        for_each_entry(fd.get(), [&](std::string_view name, const struct stat& st) {
            if (S_ISREG(st.st_mode)) {
                total += static_cast<std::uint64_t>(st.st_size);
            } else if (S_ISDIR(st.st_mode)) {
                stack.push_back(folder / name);
            }
        });
    }
    return total;
}

// Waits for the flush delay, then writes what is pending on a blocking thread; again
// after another delay while updates came in meanwhile, so that a session that keeps
// changing is written once per delay.
asio::awaitable<void> deferred_flush(std::shared_ptr<SessionStore> store) {
    const auto executor = co_await asio::this_coro::executor;
    // The frame's `store` keeps it alive; the lambda holds a plain pointer (a
    // temporary with a destructor inside a co_await expression is not safe with g++ 12).
    SessionStore* const self = store.get();
    for (bool more = true; more;) {
        asio::steady_timer timer(executor, self->flush_delay());
        co_await timer.async_wait(asio::use_awaitable);
        more = co_await common::run_blocking(*self->blocking_pool(),
                                             [self] { return self->flush_once(); });
    }
}

}  // namespace

// --- The stand-in table of live sessions -------------------------------------

bool LiveSessionTable::refresh_live(std::string_view id, const Refresh& refresh) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    Entry& entry = *it->second;
    const std::int64_t revision =
        entry.runtime.feed ? static_cast<std::int64_t>(entry.runtime.feed->revision()) : 0;
    const std::lock_guard record_lock(entry.mutex);
    refresh(entry.runtime.view, revision, focused_.contains(id));
    return true;
}

void LiveSessionTable::add(SessionRuntime runtime) {
    auto entry = std::make_shared<Entry>();
    const std::string id = runtime.view.id;
    entry->runtime = std::move(runtime);
    const std::lock_guard lock(mutex_);
    sessions_[id] = std::move(entry);
}

void LiveSessionTable::release_feed(std::string_view id) {
    std::shared_ptr<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        const auto it = sessions_.find(id);
        if (it == sessions_.end()) return;
        entry = it->second;
    }
    const std::lock_guard record_lock(entry->mutex);
    if (entry->runtime.feed) entry->runtime.feed->release();
}

void LiveSessionTable::forget(std::string_view id) {
    const std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
    if (const auto it = focused_.find(id); it != focused_.end()) focused_.erase(it);
}

std::optional<tov::ModelChoice> LiveSessionTable::default_choice() const {
    const std::lock_guard lock(mutex_);
    return default_choice_;
}

void LiveSessionTable::set_default_choice(std::optional<tov::ModelChoice> choice) {
    const std::lock_guard lock(mutex_);
    default_choice_ = std::move(choice);
}

void LiveSessionTable::set_focused(std::string_view id, bool focused) {
    const std::lock_guard lock(mutex_);
    if (focused) {
        focused_.emplace(id);
    } else if (const auto it = focused_.find(id); it != focused_.end()) {
        focused_.erase(it);
    }
}

bool LiveSessionTable::edit(std::string_view id,
                            const std::function<void(tov::SessionView&)>& change) {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    const std::lock_guard record_lock(it->second->mutex);
    change(it->second->runtime.view);
    return true;
}

bool LiveSessionTable::read_live(std::string_view id, const Read& read) const {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    const std::lock_guard record_lock(it->second->mutex);
    read(it->second->runtime.view);
    return true;
}

std::optional<tov::SessionView> LiveSessionTable::snapshot(std::string_view id) const {
    std::optional<tov::SessionView> copy;
    read_live(id, [&copy](const tov::SessionView& live) { copy = live; });
    return copy;
}

brelk::sessions::feed_db::FeedDb* LiveSessionTable::feed(std::string_view id) const {
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second->runtime.feed.get();
}

std::size_t LiveSessionTable::size() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

// --- The store -------------------------------------------------------------

std::shared_ptr<SessionStore> SessionStore::open(SessionStoreOptions options) {
    return std::make_shared<SessionStore>(Key{}, std::move(options));
}

SessionStore::SessionStore(Key, SessionStoreOptions options) : options_(std::move(options)) {}

void SessionStore::attach(std::shared_ptr<LiveSessions> live) {
    const std::lock_guard lock(live_mutex_);
    live_ = std::move(live);
}

tov::codec::UtcTime SessionStore::now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void SessionStore::report(std::string_view operation, std::string_view message) const {
    if (options_.report) options_.report(operation, message);
}

tov::SessionView SessionStore::create_session(std::string_view project,
                                              const std::optional<std::string>& title,
                                              const std::optional<std::string>& role,
                                              const std::optional<std::string>& flow_path,
                                              const std::optional<std::string>& working_directory) {
    tov::SessionView record = take_session(project, title, role, flow_path, working_directory);
    update_session(record);
    return record;
}

tov::SessionView SessionStore::take_session(std::string_view project,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& role,
                                            const std::optional<std::string>& flow_path,
                                            const std::optional<std::string>& working_directory) {
    std::shared_ptr<LiveSessions> live;
    {
        const std::lock_guard lock(live_mutex_);
        live = live_;
    }
    tov::SessionView record;
    record.id = tov::local::new_id();
    record.project = std::string(project);
    if (title) record.title = *title;
    record.role = role;
    record.flow_path = flow_path;
    if (working_directory && !common::text::is_blank(*working_directory) &&
        !common::text::iequals_ascii(*working_directory, project)) {
        record.working_directory = working_directory;
    }
    if (live) record.choice = live->default_choice();
    record.allow_always = options_.trust &&
                          stores::is_workspace_trusted(*options_.trust, project) &&
                          options_.always_allow && options_.always_allow->contains(project);
    auto runtime = load_session_runtime(options_.sessions_dir, record);
    if (live) live->add(std::move(runtime));
    return record;
}

void SessionStore::update_session(const tov::SessionView& record) {
    std::shared_ptr<LiveSessions> live;
    {
        const std::lock_guard lock(live_mutex_);
        live = live_;
    }
    if (!live) return;
    // A record written at once is copied; a quietly running one only waits by id for
    // the flush, which copies the live record then.
    std::optional<tov::SessionView> copy;
    std::uint64_t number = 0;
    bool quiet = false;
    bool start = false;
    const auto stamp = now();
    live->refresh_live(
        record.id, [&](tov::SessionView& current, std::int64_t feed_revision, bool focused) {
            const bool moved = feed_revision != record.feed_revision;
            if (moved) current.last_activity_utc = stamp;
            if (current.state == tov::session_state::running) {
                if (moved || !current.last_step_utc) current.last_step_utc = stamp;
            } else {
                current.last_step_utc.reset();
            }
            current.feed_revision = feed_revision;
            if (focused) current.finished.reset();
            quiet = quiet_running(current);
            if (quiet) {
                const std::lock_guard lock(save_mutex_);
                if (!closed_ && known_.contains(current.id)) {
                    pending_.insert(current.id);  // makes a node only for an id not yet pending
                    if (!flush_scheduled_) flush_scheduled_ = start = true;
                    return;
                }
                if (const auto it = pending_.find(current.id); it != pending_.end())
                    pending_.erase(it);
                known_.insert(current.id);
            }
            copy = current;
            number = next_copy_number();
        });
    if (copy) {
        if (quiet) {
            write_copy(*copy, number);
        } else {
            save_copy(*copy, number);
        }
    }
    if (start) start_flush();
}

void SessionStore::save_session(const tov::SessionView& record) {
    save_copy(record, next_copy_number());
}

void SessionStore::save_copy(const tov::SessionView& record, std::uint64_t number) {
    {
        const std::lock_guard lock(save_mutex_);
        if (const auto it = pending_.find(record.id); it != pending_.end()) pending_.erase(it);
        known_.insert(record.id);
    }
    write_copy(record, number);
}

void SessionStore::write_copy(const tov::SessionView& record, std::uint64_t number) {
    const std::lock_guard lock(write_mutex_);
    write_copy_locked(record, number);
}

void SessionStore::write_copy_locked(const tov::SessionView& record, std::uint64_t number) {
    auto [written, added] = written_.try_emplace(record.id, number);
    if (!added) {
        if (written->second > number) return;  // a later copy is on disk
        written->second = number;
    }
    if (auto ok = write_session_file(options_.sessions_dir, record); !ok)
        report("session-save", ok.error().message);
}

void SessionStore::start_flush() {
    if (!options_.executor || options_.blocking == nullptr) {
        // No runtime to defer on: the copies are written now.
        while (flush_round()) {
        }
        return;
    }
    asio::co_spawn(options_.executor, deferred_flush(shared_from_this()), asio::detached);
}

bool SessionStore::flush_round() {
    std::set<std::string, std::less<>> ids;
    {
        const std::lock_guard lock(save_mutex_);
        if (pending_.empty()) {
            flush_scheduled_ = false;
            return false;
        }
        ids.swap(pending_);
    }
    std::shared_ptr<LiveSessions> live;
    {
        const std::lock_guard lock(live_mutex_);
        live = live_;
    }
    if (!live) return true;
    // The live records are copied before the write lock is taken: no session lock is
    // ever waited for while a write is held. A copy that a later one overtook meanwhile
    // is not written.
    std::vector<std::pair<tov::SessionView, std::uint64_t>> copies;
    copies.reserve(ids.size());
    for (const std::string& id : ids) {
        live->read_live(id, [&](const tov::SessionView& current) {
            copies.emplace_back(current, next_copy_number());
        });  // nothing for a session no longer live
    }
    // The write lock is held from each check to its write: a deletion retires the folder
    // under it, so a copy found known is never written after its session was deleted.
    const std::lock_guard write_lock(write_mutex_);
    for (const auto& [copy, number] : copies) {
        {
            const std::lock_guard lock(save_mutex_);
            if (!known_.contains(copy.id)) continue;  // deleted meanwhile
        }
        write_copy_locked(copy, number);
    }
    return true;
}

void SessionStore::delete_session(const tov::SessionView& record) {
    if (options_.board)
        options_.board->release_session_claims(record.project, record.id, "session deleted");
    std::shared_ptr<LiveSessions> live;
    {
        const std::lock_guard lock(live_mutex_);
        live = live_;
    }
    if (live) live->release_feed(record.id);
    {
        const std::lock_guard lock(save_mutex_);
        if (const auto it = pending_.find(record.id); it != pending_.end()) pending_.erase(it);
        if (const auto it = known_.find(record.id); it != known_.end()) known_.erase(it);
    }
    {
        const std::lock_guard lock(write_mutex_);
        if (const auto it = written_.find(record.id); it != written_.end()) written_.erase(it);
        static_cast<void>(retire_session_dir(options_.sessions_dir, record.id, options_.report));
    }
    if (live) live->forget(record.id);
}

void SessionStore::add_known(std::string_view id) {
    const std::lock_guard lock(save_mutex_);
    known_.emplace(id);
}

void SessionStore::close() {
    const std::lock_guard lock(save_mutex_);
    closed_ = true;
}

bool SessionStore::flush_once() {
    if (!flush_round()) return false;
    const std::lock_guard lock(save_mutex_);
    if (!pending_.empty()) return true;
    flush_scheduled_ = false;
    return false;
}

void SessionStore::flush_pending() {
    while (flush_round()) {
    }
}

// --- Folder operations ------------------------------------------------------

Status write_session_file(const fs::path& sessions_dir, const tov::SessionView& record) {
    std::string text;
    record.serialize_for_file(text);
    return base::write_text_atomic(sessions_dir / record.id / kStoredSessionFile, text);
}

Status retire_session_dir(const fs::path& sessions_dir, std::string_view id,
                          const FailureReporter& report) {
    if (!tov::local::is_hex_id(id)) return std::unexpected(invalid_session_directory());
    const fs::path folder = sessions_dir / std::string(id);
    if (tov::local::is_reparse_point(folder)) return std::unexpected(invalid_session_directory());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return {};
    fs::path retired = folder;
    retired += kRetiredSuffix;
    if (::rename(folder.c_str(), retired.c_str()) != 0) {
        return fail(ErrorKind::Io,
                    "Cannot retire " + folder.string() + ": " + platform::system_error_text(errno));
    }
    remove_dir_reported(retired, report);
    return {};
}

void remove_dir_reported(const fs::path& folder, const FailureReporter& report) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec && report) report("delete", folder.string() + ": " + ec.message());
}

bool session_dir_is_bare(const fs::path& sessions_dir, std::string_view id) {
    const fs::path folder = sessions_dir / std::string(id);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return true;
    bool bare = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (name != kStoredSessionFile) {  // also every name that is not valid UTF-8
            bare = false;
            break;
        }
    }
    ::closedir(dir);
    return bare;
}

bool agent_history_missing(const std::optional<fs::path>& agent_sessions_root,
                           const tov::SessionView& record) {
    if (!agent_sessions_root || !is_directory_at(*agent_sessions_root)) return false;
    if (!record.agent_id || record.agent_id->empty() || record.archived ||
        record.archive_transfer_pending) {
        return false;
    }
    if (!tov::local::is_hex_id(*record.agent_id)) return true;
    return !is_directory_at(*agent_sessions_root / common::text::ascii_lower(*record.agent_id));
}

bool AgentHistoryCheck::agent_history_missing(const tov::SessionView& view) const {
    return sessions::agent_history_missing(root_, view);
}

SessionRuntime load_session_runtime(const fs::path& sessions_dir, const tov::SessionView& record) {
    SessionRuntime runtime;
    runtime.folder = sessions_dir / record.id;
    runtime.queued_files = runtime.folder / "queued-files";
    runtime.view = record;
    runtime.view.current_task.reset();
    runtime.view.background_tasks.clear();
    brelk::sessions::feed_db::remove_feed_files(runtime.folder / "replaying");

    const tov::SessionView& v = runtime.view;
    runtime.quiet_resume = !v.retry_message && v.agent_id && !v.error && !v.needs_replay &&
                           !v.archived && !v.archive_transfer_pending && !v.failed_connection &&
                           v.state == tov::session_state::idle && !v.question && v.pending.empty();

    const fs::path imported = runtime.folder / "imported";
    const bool from_import = is_directory_at(imported);
    auto opened = brelk::sessions::feed_db::FeedDb::open(from_import ? imported : runtime.folder,
                                                         !runtime.quiet_resume);
    runtime.feed = std::move(opened.feed);
    if (from_import) {
        runtime.view.needs_replay = false;
    } else if (runtime.view.has_history && runtime.feed->next_index() == 0) {
        runtime.view.needs_replay = true;
    }
    runtime.view.count = runtime.feed->next_index();
    runtime.view.last_message_utc = opened.last_message_time;
    return runtime;
}

tov::StorageSummary storage_stats(const fs::path& data_dir) {
    tov::StorageSummary stats;
    std::uint64_t databases = 0;
    for (const char* name : {"automation.sqlite", "usage.sqlite", "board.sqlite",
                             "peer-messages.sqlite", "git-attribution.sqlite"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            databases += regular_file_size(data_dir / (std::string(name) + suffix));
        }
    }
    std::uint64_t total = 0;
    std::uint64_t sessions = 0;
    std::uint64_t temp = 0;
    const platform::UniqueFd fd(
        ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
        for_each_entry(fd.get(), [&](std::string_view name, const struct stat& st) {
            if (S_ISREG(st.st_mode)) {
                total += static_cast<std::uint64_t>(st.st_size);
            } else if (S_ISDIR(st.st_mode)) {
                const std::uint64_t size = tree_size(data_dir / name);
                total += size;
                if (name == tov::local::kSessionsDirName) sessions = size;
                if (name == tov::local::kTempDirName) temp = size;
            }
        });
    }
    stats.total_bytes = static_cast<std::int64_t>(total);
    stats.databases_bytes = static_cast<std::int64_t>(databases);
    stats.sessions_bytes = static_cast<std::int64_t>(sessions);
    stats.temp_bytes = static_cast<std::int64_t>(temp);
    stats.reclaimed_bytes = 0;
    return stats;
}

}  // namespace brelk::host::sessions
