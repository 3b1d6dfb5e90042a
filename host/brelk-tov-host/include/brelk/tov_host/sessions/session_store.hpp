#pragma once

// The session folders under "sessions" in the data folder: one folder per agent
// session, named by its 32-hex id, holding session.json (the SessionView without
// its live progress), queued-files/, imported/ and replaying/.
//
//     auto store = sessions::SessionStore::open({.sessions_dir = data / "sessions", ...});
//     store->attach(hub);                        // the live sessions
//     auto view = store->create_session(project, title, role, flow, cwd);
//     store->update_session(view);               // coalesced while a round runs
//     store->delete_session(view);               // claims released, folder retired
//
// Changes of a running session that nobody needs to see at once (no question,
// error, queued message…) are written at most once per 100 ms: a burst of updates
// costs one write of the live record as it is then, and no copy of it before.
// Everything else is written at once. Write
// failures never reach the caller: they are reported as "session-save" and the
// in-memory record stays authoritative. Nothing outside "sessions" is moved or
// deleted, and links there are never followed.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/links/hub_services.hpp"
#include "brelk/tov_sessions/feed_db_handle.hpp"

namespace brelk::host::stores {
class BoardDb;
class TrustStore;
}  // namespace brelk::host::stores

namespace brelk::host::base {
class PathSet;
}

namespace brelk::host::sessions {

// Reports a failed operation ("session-save", "delete") with its error text.
using FailureReporter = std::function<void(std::string_view operation, std::string_view message)>;

// What a session needs at run time, built from its stored record when it is opened.
struct SessionRuntime {
    std::filesystem::path folder;        // sessions/<id>
    std::filesystem::path queued_files;  // sessions/<id>/queued-files
    tov::SessionView view;
    std::unique_ptr<brelk::sessions::feed_db::FeedDb> feed;
    // Nothing to restore when the agent resumes: an idle session with agent history
    // and no error, question, queued or retried message.
    bool quiet_resume = false;
};

// The live sessions as the store sees them: the session hub, or a stand-in until
// one runs.
class LiveSessions {
  public:
    // Called with the live record locked, the feed's revision and whether the
    // desktop has the session open.
    using Refresh =
        std::function<void(tov::SessionView& live, std::int64_t feed_revision, bool focused)>;

    virtual ~LiveSessions() = default;
    // Under the session-map lock: when `id` is live, runs `refresh` on it and
    // returns true; false for a session that is not live.
    virtual bool refresh_live(std::string_view id, const Refresh& refresh) = 0;
    // Called with the live record locked.
    using Read = std::function<void(const tov::SessionView& live)>;
    // Runs `read` on the live record of `id` under its lock; false for a session that
    // is not live.
    virtual bool read_live(std::string_view id, const Read& read) const = 0;
    // Takes a new session in.
    virtual void add(SessionRuntime runtime) = 0;
    // Closes the feed connection of a live session.
    virtual void release_feed(std::string_view id) = 0;
    // Drops the session from the catalogue.
    virtual void forget(std::string_view id) = 0;
    // The model a new session starts with.
    virtual std::optional<tov::ModelChoice> default_choice() const = 0;
};

// The stand-in for the session hub: the live sessions in a table, with the set of
// focused sessions and the connections' default model.
class LiveSessionTable final : public LiveSessions {
  public:
    bool refresh_live(std::string_view id, const Refresh& refresh) override;
    void add(SessionRuntime runtime) override;
    void release_feed(std::string_view id) override;
    void forget(std::string_view id) override;
    std::optional<tov::ModelChoice> default_choice() const override;

    void set_default_choice(std::optional<tov::ModelChoice> choice);
    void set_focused(std::string_view id, bool focused);
    // Changes the live record of a session, as its runtime would; false when not live.
    bool edit(std::string_view id, const std::function<void(tov::SessionView&)>& change);
    bool read_live(std::string_view id, const Read& read) const override;
    // A copy of the live record; nothing for a session that is not live.
    std::optional<tov::SessionView> snapshot(std::string_view id) const;
    // The live session's feed, for tests and the runtime.
    brelk::sessions::feed_db::FeedDb* feed(std::string_view id) const;
    std::size_t size() const;

  private:
    struct Entry {
        std::mutex mutex;  // the live record's lock; taken after the table's
        SessionRuntime runtime;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> sessions_;
    std::set<std::string, std::less<>> focused_;
    std::optional<tov::ModelChoice> default_choice_;
};

struct SessionStoreOptions {
    std::filesystem::path sessions_dir;
    std::shared_ptr<base::PathSet> always_allow;  // command-permissions.json
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<stores::BoardDb> board;  // claims are released on delete; may be empty
    FailureReporter report;
    boost::asio::any_io_executor executor;       // runs the deferred-flush timer
    common::BlockingPool* blocking = nullptr;    // writes of the deferred flush; outlives the store
    std::function<tov::codec::UtcTime()> clock;  // now; the system clock when empty
    std::chrono::milliseconds flush_delay{100};
};

class SessionStore : public std::enable_shared_from_this<SessionStore> {
  public:
    static std::shared_ptr<SessionStore> open(SessionStoreOptions options);

    // The live sessions that updates refresh; until then updates write nothing.
    void attach(std::shared_ptr<LiveSessions> live);

    // A new session of the project with a fresh id, taken live and saved. The
    // working folder is kept only when it is not blank and not the project itself
    // (ASCII case ignored); always-allow only for a trusted project on the list.
    tov::SessionView create_session(std::string_view project,
                                    const std::optional<std::string>& title,
                                    const std::optional<std::string>& role,
                                    const std::optional<std::string>& flow_path,
                                    const std::optional<std::string>& working_directory);
    // The same session taken live but not yet written: for a caller that saves it
    // itself right after (save_session), so that it goes to disk once.
    tov::SessionView take_session(std::string_view project, const std::optional<std::string>& title,
                                  const std::optional<std::string>& role,
                                  const std::optional<std::string>& flow_path,
                                  const std::optional<std::string>& working_directory);
    // Refreshes the live record of the session (activity and step times, feed
    // revision, a focused session's finished notice) and persists that record: a
    // quietly running session through the deferred flush (which writes its live
    // record then), others at once. A session that is not live writes nothing; only
    // the id and feed revision of `record` are read.
    void update_session(const tov::SessionView& record);
    // Marks the id as saved and writes its session.json at once.
    void save_session(const tov::SessionView& record);
    // Releases the session's board claims ("session deleted"), its feed, forgets
    // the id and any pending copy, retires its folder and drops it from the catalogue.
    void delete_session(const tov::SessionView& record);

    // Ids loaded by the catalogue; only known ids are written by the deferred flush.
    void add_known(std::string_view id);
    // From now on every save is written at once.
    void close();
    // Writes pending records until none is left (the last step of a stop).
    void flush_pending();
    // One round of the deferred flush: the pending records written once; true when
    // more came in meanwhile (the flush then stays scheduled).
    bool flush_once();

    const std::filesystem::path& sessions_dir() const { return options_.sessions_dir; }
    std::chrono::milliseconds flush_delay() const { return options_.flush_delay; }
    common::BlockingPool* blocking_pool() const { return options_.blocking; }
    const std::shared_ptr<base::PathSet>& always_allow() const { return options_.always_allow; }
    const FailureReporter& failure_reporter() const { return options_.report; }

    // Made only by open.
    class Key {
        friend class SessionStore;
        Key() = default;
    };
    SessionStore(Key, SessionStoreOptions options);

  private:
    // Writes `record`, the copy numbered `number`, unless a later copy of the session is
    // on disk already.
    void write_copy(const tov::SessionView& record, std::uint64_t number);
    // The same with write_mutex_ held.
    void write_copy_locked(const tov::SessionView& record, std::uint64_t number);
    // Marks the id as saved and writes the copy.
    void save_copy(const tov::SessionView& record, std::uint64_t number);
    std::uint64_t next_copy_number() {
        return copies_taken_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    void start_flush();
    // One round of the flush: false when nothing was pending.
    bool flush_round();
    void report(std::string_view operation, std::string_view message) const;
    tov::codec::UtcTime now() const;

    const SessionStoreOptions options_;
    std::shared_ptr<LiveSessions> live_;
    mutable std::mutex live_mutex_;  // guards live_ only

    std::mutex save_mutex_;  // known, pending, flush_scheduled_, closed_
    std::set<std::string, std::less<>> known_;
    std::set<std::string, std::less<>> pending_;  // ids whose live record waits for the flush
    bool flush_scheduled_ = false;
    bool closed_ = false;

    // Every copy of a live record is numbered while the record is locked, so the copies
    // of one session are numbered in the order of what they hold: a copy that lost the
    // race for the write lock to a later one is never written over it.
    std::atomic<std::uint64_t> copies_taken_{0};
    std::mutex write_mutex_;  // every write of a session folder, and written_
    std::map<std::string, std::uint64_t, std::less<>>
        written_;  // the number of each session's copy on disk
};

// Writes sessions/<id>/session.json atomically without the live progress; the
// folder is created when missing. Gives the write's error.
Status write_session_file(const std::filesystem::path& sessions_dir,
                          const tov::SessionView& record);

// Renames sessions/<id> to sessions/<id>.deleted and deletes that. A missing folder
// succeeds; an id that is not 32 hex digits, or a folder that is a link, fails with
// the text of "InvalidSessionDirectory"; a failed rename gives its error. A failed
// delete is only reported.
Status retire_session_dir(const std::filesystem::path& sessions_dir, std::string_view id,
                          const FailureReporter& report = {});

// Deletes the folder tree (links inside are removed, never followed); a failure is
// reported as "delete".
void remove_dir_reported(const std::filesystem::path& folder, const FailureReporter& report);

// True when sessions/<id> cannot be listed, is empty or holds only session.json.
bool session_dir_is_bare(const std::filesystem::path& sessions_dir, std::string_view id);

// True when the session points at agent history that is not on disk: with an
// existing root, an agentId and neither archived nor on its way there, an agentId
// that is not 32 hex digits or has no folder (in lower case) in the root.
bool agent_history_missing(const std::optional<std::filesystem::path>& agent_sessions_root,
                           const tov::SessionView& record);

// The session hub's check for sessions whose agent history vanished.
class AgentHistoryCheck final : public links::SessionStoreLink {
  public:
    explicit AgentHistoryCheck(std::optional<std::filesystem::path> agent_sessions_root)
        : root_(std::move(agent_sessions_root)) {}
    bool agent_history_missing(const tov::SessionView& view) const override;

  private:
    const std::optional<std::filesystem::path> root_;
};

// The runtime of a stored session: the record without its current and background
// tasks, the scratch feed of replaying/ deleted, the feed opened from imported/
// when present (no replay then) or from the folder (a record with history but an
// empty feed needs a replay), its row count and last message time.
SessionRuntime load_session_runtime(const std::filesystem::path& sessions_dir,
                                    const tov::SessionView& record);

// Bytes of the data folder: the five databases with their -wal and -shm files,
// sessions/, temp/ and everything at the top level; links are never followed.
tov::StorageSummary storage_stats(const std::filesystem::path& data_dir);

}  // namespace brelk::host::sessions
