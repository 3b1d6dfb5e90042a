/*
 * Checks how session records reach the disk, how their folders are retired, and what is read back
 * at the next start. The store tests change a record in the live table, call update_session, and
 * compare session.json with the number of renames seen in its folder. Plain changes of a running
 * session wait for a flush, which happens when the test runs the I/O context or calls
 * flush_pending, while other changes are written during the update. The folder tests work on
 * temporary folders without a store and cover links, missing history, feeds, sizes and a killed
 * writer.
 */
#include "brelk/tov_host/sessions/session_store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "brelk/common/text.hpp"
#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"
#include "brelk/tov_sessions/feed_row.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Counts the files renamed into place in one folder (each atomic write is one).
class RenameWatch {
  public:
    // The folder must already exist, and only renames after this point are counted. Without
    // IN_NONBLOCK the read in count() would hang as soon as the queue is empty.
    explicit RenameWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~RenameWatch() { ::close(fd_); }
    // The renames seen so far (every event already queued is read).
    int count() {
        // The bytes are read as inotify_event records through a cast, so the buffer needs that
        // type's alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // Other files renamed into the folder are passed over.
                if (event->len > 0 && std::string_view(event->name) == "session.json") ++seen_;
                // Records vary in length: a fixed header, then `len` bytes for the padded name.
                // For "session.json" that is 16 bytes of header and 16 of name (12 letters, the
                // final zero and padding), so the next record starts 32 bytes on.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return seen_;
    }

  private:
    int fd_;
    // Kept between calls, so the tests compare running totals and not the renames since the last
    // call.
    int seen_ = 0;
};

// Holds a store with its surroundings. No thread runs the I/O context, so a delayed flush can't
// happen until the test calls run_flush, which makes "not written yet" a fact that can be checked.
struct StoreFixture {
    TempDir tmp{"tov-sessions"};
    boost::asio::io_context io;  // run by the test: run() returns once the flush is over
    common::BlockingPool pool{2};
    std::vector<std::pair<std::string, std::string>> reports;
    std::shared_ptr<stores::TrustStore> trust =
        stores::TrustStore::load(tmp / "trusted-projects.json");
    std::shared_ptr<base::PathSet> allow = base::PathSet::load(tmp / "command-permissions.json");
    std::shared_ptr<stores::BoardDb> board = stores::BoardDb::open(tmp.path(), {}).value();
    std::shared_ptr<sessions::LiveSessionTable> live =
        std::make_shared<sessions::LiveSessionTable>();
    // Declared last and so released first: its options point to the pool and call back into
    // `reports`.
    std::shared_ptr<sessions::SessionStore> store;

    StoreFixture() {
        sessions::SessionStoreOptions options;
        options.sessions_dir = tmp / "sessions";
        options.always_allow = allow;
        options.trust = trust;
        options.board = board;
        options.report = [this](std::string_view op, std::string_view message) {
            reports.emplace_back(op, message);
        };
        options.executor = io.get_executor();
        options.blocking = &pool;
        store = sessions::SessionStore::open(std::move(options));
        // Updates take their data from this table, so it must be attached before the first one.
        store->attach(live);
    }
    fs::path folder(const tov::SessionView& v) const { return tmp / "sessions" / v.id; }
    // Reads the file anew each time, so it shows what is on disk and not what the live table
    // holds.
    tov::SessionView stored(const tov::SessionView& v) const {
        return tov::SessionView::deserialize(read_text(folder(v) / "session.json")).value();
    }
    void run_flush() {
        // An I/O context that has run out of work stays stopped, and run() would return at once
        // without restart().
        io.restart();
        io.run();
    }
};

TEST(SessionStore, CreateSavesTheNewSessionAtOnce) {
    StoreFixture f;
    // Trust and always-allow are both saved with a trailing slash, while the session is created
    // for "/work/app"; the two spellings must count as the same project.
    f.trust->set_trusted("/work/app/", true);
    base::save_path_set(*f.allow, "/work/app/", true);
    // A new session takes over the default choice of the table, which the stored file shows below.
    f.live->set_default_choice(tov::ModelChoice{.provider = "p", .model = "m"});
    const auto view =
        f.store->create_session("/work/app", "Fix it", "git", std::nullopt, "/WORK/APP");
    EXPECT_TRUE(tov::local::is_hex_id(view.id));
    EXPECT_EQ(view.id, common::text::ascii_lower(view.id));
    EXPECT_EQ(f.live->size(), 1u);
    const auto stored = f.stored(view);
    EXPECT_EQ(stored.title, "Fix it");
    EXPECT_EQ(stored.role, "git");
    EXPECT_FALSE(stored.working_directory);  // the project itself, ignoring case
    EXPECT_TRUE(stored.allow_always);
    ASSERT_TRUE(stored.choice);
    EXPECT_EQ(stored.choice->model, "m");

    // Without a title the default one is stored, and a working directory that differs from the
    // project is kept.
    const auto other = f.store->create_session("/other", std::nullopt, std::nullopt,
                                               "/other/f.json", "/other/sub");
    const auto other_stored = f.stored(other);
    EXPECT_EQ(other_stored.title, tov::default_session_title());
    EXPECT_EQ(other_stored.working_directory, "/other/sub");
    EXPECT_EQ(other_stored.flow_path, "/other/f.json");
    EXPECT_FALSE(other_stored.allow_always);

    // Listed for always-allow but not trusted: no always-allow.
    base::save_path_set(*f.allow, "/listed", true);
    EXPECT_FALSE(
        f.store->create_session("/listed", std::nullopt, std::nullopt, std::nullopt, std::nullopt)
            .allow_always);
}

// Changes of a running session are gathered: the updates only mark it as waiting, and one flush
// writes the state reached by then.
TEST(SessionStore, TenUpdatesOfARunningSessionWithin100msWriteOnceTheNewestCopy) {
    StoreFixture f;
    const auto view =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // Set up after the creation, whose own save must not be counted.
    RenameWatch watch(f.folder(view));
    for (int i = 0; i < 10; ++i) {
        f.live->edit(view.id, [i](tov::SessionView& v) {
            v.state = "running";
            v.title = "round " + std::to_string(i);
            v.live_text = "typing " + std::to_string(i);
            v.live_phase = "thinking";
            v.live_chars = 40 + i;
            v.active_hook_name = "hook";
            v.active_hook_iteration = 2;
        });
        f.store->update_session(*f.live->snapshot(view.id));
    }
    // The I/O context has not run yet, so the file still has the title from its creation.
    EXPECT_EQ(watch.count(), 0);
    EXPECT_EQ(f.stored(view).title, tov::default_session_title());
    f.run_flush();
    EXPECT_EQ(watch.count(), 1);
    const auto stored = f.stored(view);
    // The last of the ten rounds, i = 9; the nine before it never reach the disk.
    EXPECT_EQ(stored.title, "round 9");
    EXPECT_EQ(stored.state, "running");
    // Text being typed, phase, character count and active hook describe the moment and are left
    // out of the file, although the live record has them set.
    EXPECT_FALSE(stored.live_text);
    EXPECT_FALSE(stored.live_phase);
    EXPECT_EQ(stored.live_chars, 0);
    EXPECT_FALSE(stored.active_hook_name);
    EXPECT_EQ(stored.active_hook_iteration, 0);
    EXPECT_TRUE(stored.last_step_utc);
    EXPECT_TRUE(f.reports.empty());

    // A question makes the next change visible at once.
    f.live->edit(view.id, [](tov::SessionView& v) { v.question = tov::Permission{}; });
    f.store->update_session(*f.live->snapshot(view.id));
    // The total rises from 1 to 2 without a run of the I/O context, so the update itself wrote the
    // file.
    EXPECT_EQ(watch.count(), 2);
    EXPECT_TRUE(f.stored(view).question);
}

TEST(SessionStore, TheFlushWritesTheLiveRecordAsItIsThenAndAShownChangeAtOnce) {
    StoreFixture f;
    const auto view =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const auto forgotten =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    RenameWatch watch(f.folder(view));
    for (const auto& id : {view.id, forgotten.id}) {
        f.live->edit(id, [](tov::SessionView& v) {
            v.state = "running";
            v.title = "waiting";
        });
    }
    // `view` still holds the record as it was created. The argument tells which session changed;
    // what gets written comes from the live table.
    f.store->update_session(view);
    f.store->update_session(forgotten);
    // Changed after its update: the flush writes what the live record holds then.
    f.live->edit(view.id, [](tov::SessionView& v) { v.title = "newest"; });
    // No longer live when the flush runs: nothing is written for it.
    const std::string forgotten_before = read_text(f.folder(forgotten) / "session.json");
    // Removed between update and flush, so the flush finds no live record behind the waiting id
    // and must leave the old file alone.
    f.live->forget(forgotten.id);
    EXPECT_EQ(watch.count(), 0);
    f.run_flush();
    // The watch covers the folder of `view` alone; the forgotten session is checked by comparing
    // its text.
    EXPECT_EQ(watch.count(), 1);
    EXPECT_EQ(f.stored(view).title, "newest");
    EXPECT_EQ(read_text(f.folder(forgotten) / "session.json"), forgotten_before);

    // An error is shown at once: written by the update itself, without a flush.
    f.live->edit(view.id, [](tov::SessionView& v) {
        v.title = "failing";
        v.error = "The agent stopped.";
    });
    f.store->update_session(view);
    EXPECT_EQ(watch.count(), 2);
    const auto stored = f.stored(view);
    EXPECT_EQ(stored.title, "failing");
    EXPECT_EQ(stored.error, "The agent stopped.");
    f.run_flush();
    // Still 2: the update that wrote the error left nothing for a later flush to write again.
    EXPECT_EQ(watch.count(), 2);
}

// The live sessions of a table, with a step run once right after the next copy of a
// record is taken: by the flush (`after_read`) or by an update (`after_refresh`), before
// that copy is written.
class RacingLive final : public sessions::LiveSessions {
  public:
    // Wraps the real table, so both sides of a race see the same records.
    explicit RacingLive(std::shared_ptr<sessions::LiveSessionTable> table)
        : table_(std::move(table)) {}

    // Runs on the caller's own thread at a fixed point, so the races below happen the same way
    // each time, without threads or waiting.
    std::function<void()> after_refresh;
    // Mutable because read_live is const but has to empty this slot.
    mutable std::function<void()> after_read;

    bool refresh_live(std::string_view id, const Refresh& refresh) override {
        const bool live = table_->refresh_live(id, refresh);
        // The slot is emptied before the step runs. The step may itself update the session and
        // come through here again; it must not start a second time.
        if (auto step = std::exchange(after_refresh, {})) step();
        return live;
    }
    bool read_live(std::string_view id, const Read& read) const override {
        const bool live = table_->read_live(id, read);
        // The table's call is already over here, so the step can edit the same record without
        // being nested in it.
        if (auto step = std::exchange(after_read, {})) step();
        return live;
    }
    void add(sessions::SessionRuntime runtime) override { table_->add(std::move(runtime)); }
    void release_feed(std::string_view id) override { table_->release_feed(id); }
    void forget(std::string_view id) override { table_->forget(id); }
    std::optional<tov::ModelChoice> default_choice() const override {
        return table_->default_choice();
    }

  private:
    std::shared_ptr<sessions::LiveSessionTable> table_;
};

// Two writers can hold copies of the same session at once. The file must end with the copy taken
// last, whichever writer gets to the disk last.
TEST(SessionStore, ACopyOvertakenByALaterOneIsNeverWrittenOverIt) {
    StoreFixture f;
    const auto racing = std::make_shared<RacingLive>(f.live);
    f.store->attach(racing);
    const auto set = [&f](const std::string& id, std::string state, std::string title,
                          std::optional<std::string> error) {
        f.live->edit(id, [&](tov::SessionView& v) {
            v.state = std::move(state);
            v.title = std::move(title);
            v.error = std::move(error);
        });
    };

    // The flush copied the running record; the round ends and is written at once before
    // the flush writes its copy.
    const auto first =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    set(first.id, "running", "working", std::nullopt);
    // A running session without an error, so this only queues it for the flush.
    f.store->update_session(first);
    // When this runs, the flush holds the copy "running", "working". The session then turns idle
    // and is written at once as "done", ahead of the flush.
    racing->after_read = [&] {
        set(first.id, "idle", "done", std::nullopt);
        f.store->update_session(first);
    };
    f.run_flush();
    // Had the flush gone on to write its copy, the file would be back at "running" and "working".
    EXPECT_EQ(f.stored(first).state, "idle");
    EXPECT_EQ(f.stored(first).title, "done");

    // An update copied a failing record; the session runs on and the flush writes the
    // newer record before the update writes its copy.
    const auto second =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    set(second.id, "running", "working", std::nullopt);
    // Leaves the session waiting, so the flush_pending() called in the step below has something to
    // write.
    f.store->update_session(second);
    set(second.id, "running", "working", "The agent stopped.");
    // Now the roles are swapped: the update holds the copy with the error, and the flush writes
    // "later" before the update gets to write.
    racing->after_refresh = [&] {
        set(second.id, "running", "later", std::nullopt);
        f.store->flush_pending();
    };
    f.store->update_session(second);
    // Lets the timer's round run too, which must not bring back an older copy either.
    f.run_flush();
    EXPECT_EQ(f.stored(second).title, "later");
    EXPECT_FALSE(f.stored(second).error);
    EXPECT_TRUE(f.reports.empty());
}

TEST(SessionStore, UpdatesRefreshTimesAndClearAFocusedSessionsNotice) {
    std::vector<tov::codec::UtcTime> times;
    StoreFixture f;
    const auto view =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto* feed = f.live->feed(view.id);
    ASSERT_NE(feed, nullptr);
    feed->append(brelk::sessions::FeedRow::make("user", "hello"));
    // The step time and the notice are set beforehand, so that the checks below can see the update
    // remove them.
    f.live->edit(view.id, [](tov::SessionView& v) {
        v.state = "idle";
        v.last_step_utc = tov::codec::UtcTime{};
        v.finished = tov::Attention{};
    });
    // The user is looking at this session, so a notice that it has finished has no use and is
    // cleared.
    f.live->set_focused(view.id, true);
    f.store->update_session(view);  // its feedRevision 0 is behind the feed
    const auto stored = f.stored(view);
    // The number comes from the live feed, which has a row by now, and not from the record passed
    // in.
    EXPECT_EQ(stored.feed_revision, static_cast<std::int64_t>(feed->revision()));
    EXPECT_TRUE(stored.last_activity_utc);
    EXPECT_FALSE(stored.last_step_utc);  // only a running session has a step time
    EXPECT_FALSE(stored.finished);
}

TEST(SessionStore, UpdatesOfSessionsThatAreGoneWriteNothing) {
    StoreFixture f;
    const auto view =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    RenameWatch watch(f.folder(view));

    // Deleted while its copy waits for the flush: the copy is dropped.
    f.live->edit(view.id, [](tov::SessionView& v) { v.state = "running"; });
    f.store->update_session(view);
    // The session is still waiting for the flush here. A flush that wrote it anyway would bring
    // back the deleted folder.
    f.store->delete_session(view);
    f.run_flush();
    EXPECT_FALSE(fs::exists(f.folder(view)));
    EXPECT_FALSE(fs::exists(f.tmp / "sessions" / (view.id + ".deleted")));
    EXPECT_EQ(f.live->size(), 0u);

    // No longer live: nothing is written.
    const auto other =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    const std::string before = read_text(f.folder(other) / "session.json");
    f.live->forget(other.id);
    auto changed = other;
    // The changed copy is passed in directly, yet a session that is no longer live has no record
    // to write, so its text on disk stays the same.
    changed.title = "changed";
    f.store->update_session(changed);
    f.run_flush();
    EXPECT_EQ(read_text(f.folder(other) / "session.json"), before);
    EXPECT_EQ(watch.count(), 0);
}

TEST(SessionStore, AfterCloseEverySaveIsImmediateAndPendingCopiesAreFlushed) {
    StoreFixture f;
    const auto view =
        f.store->create_session("/p", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    f.live->edit(view.id, [](tov::SessionView& v) {
        v.state = "running";
        v.title = "pending";
    });
    f.store->update_session(view);
    // Before the close a running session's change waits as usual.
    EXPECT_NE(f.stored(view).title, "pending");
    // Closing changes how later updates are saved, but the copy already waiting needs the
    // flush_pending() that follows.
    f.store->close();
    f.store->flush_pending();  // the stop's last step; the timer's round then finds nothing
    EXPECT_EQ(f.stored(view).title, "pending");
    f.live->edit(view.id, [](tov::SessionView& v) { v.title = "closed"; });
    f.store->update_session(view);
    // The session is still running, yet the change is on disk without any flush, because after the
    // close there may be no later round to write it.
    EXPECT_EQ(f.stored(view).title, "closed");
    f.run_flush();
}

TEST(SessionStore, DeleteReleasesClaimsAndRetiresTheFolder) {
    StoreFixture f;
    const auto view = f.store->create_session("/work/app", std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt);
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // This claim carries the session's own id and the next one another id, so the deletion must
    // choose by session and not by project.
    ASSERT_TRUE(f.board->insert_entry("/work/app", "CLAIM", "mine", std::nullopt, view.id,
                                      std::nullopt, std::nullopt, now));
    ASSERT_TRUE(f.board->insert_entry("/work/app", "CLAIM", "theirs", std::nullopt, "other",
                                      std::nullopt, std::nullopt, now));
    // A subfolder with a file in it shows that the whole tree is removed, not just session.json.
    fs::create_directories(f.folder(view) / "queued-files");
    write_text(f.folder(view) / "queued-files" / "a", "x");
    f.store->delete_session(view);
    EXPECT_FALSE(fs::exists(f.folder(view)));
    const auto left = f.board->read_entries("/work/app", {}).value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].summary, "theirs");
    EXPECT_TRUE(f.reports.empty());
    // A session whose folder is already gone deletes fine.
    f.store->delete_session(view);
}

TEST(SessionFolders, RetireRefusesBadIdsAndLinks) {
    TempDir tmp("tov-sessions");
    const fs::path sessions = tmp / "sessions";
    fs::create_directories(sessions);
    const std::string id(32, 'a');
    // Each fails in its own way: a path that climbs out, the parent folder, an empty name, and 32
    // characters whose last one, "g", is not a hex digit.
    for (const char* bad : {"../x", "..", "", "0123456789abcdef0123456789abcdeg"}) {
        const auto refused = sessions::retire_session_dir(sessions, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "Invalid session directory.") << bad;
    }
    EXPECT_TRUE(sessions::retire_session_dir(sessions, id));  // missing: nothing to do

    fs::create_directories(tmp / "outside");
    write_text(tmp / "outside/keep", "x");
    // The id is valid, but in its place lies a link. It is refused as a whole, so nothing outside
    // the sessions folder is renamed or deleted.
    fs::create_directory_symlink(tmp / "outside", sessions / id);
    EXPECT_EQ(sessions::retire_session_dir(sessions, id).error().message,
              "Invalid session directory.");
    EXPECT_TRUE(fs::exists(tmp / "outside/keep"));
    // Removes the link itself and not its target, which makes room for a real folder of the same
    // name.
    fs::remove(sessions / id);

    // Links inside a retired folder are removed, not followed.
    fs::create_directories(sessions / id);
    fs::create_directory_symlink(tmp / "outside", sessions / id / "link");
    std::vector<std::string> reports;
    EXPECT_TRUE(sessions::retire_session_dir(sessions, id,
                                             [&](auto op, auto) { reports.emplace_back(op); }));
    EXPECT_FALSE(fs::exists(sessions / id));
    EXPECT_FALSE(fs::exists(sessions / (id + ".deleted")));
    EXPECT_TRUE(fs::exists(tmp / "outside/keep"));
    EXPECT_TRUE(reports.empty());

    // A folder that cannot be deleted is reported and left as <id>.deleted (the
    // superuser deletes anything, so this part needs an ordinary user).
    if (::geteuid() == 0) return;
    fs::create_directories(sessions / id / "locked");
    write_text(sessions / id / "locked" / "f", "x");
    // Without write permission on "locked" an ordinary user can't remove the file inside it, so
    // the deletion fails partway.
    fs::permissions(sessions / id / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Still a success: the folder has already left its old name, and the failed deletion is only
    // reported.
    EXPECT_TRUE(sessions::retire_session_dir(sessions, id,
                                             [&](auto op, auto) { reports.emplace_back(op); }));
    EXPECT_EQ(reports, std::vector<std::string>{"delete"});
    EXPECT_TRUE(fs::exists(sessions / (id + ".deleted")));
    // Gives the permissions back, so that the leftovers can be deleted along with the temporary
    // folder.
    fs::permissions(sessions / (id + ".deleted") / "locked", fs::perms::owner_all);
}

TEST(SessionFolders, BareFolders) {
    TempDir tmp("tov-sessions");
    const std::string id(32, 'b');
    const fs::path folder = tmp / id;
    EXPECT_TRUE(sessions::session_dir_is_bare(tmp.path(), id));  // cannot be listed
    fs::create_directories(folder);
    EXPECT_TRUE(sessions::session_dir_is_bare(tmp.path(), id));
    write_text(folder / "session.json", "{}");
    // The record file alone doesn't count as content: a folder holding nothing else is still bare.
    EXPECT_TRUE(sessions::session_dir_is_bare(tmp.path(), id));
    fs::create_directories(folder / "queued-files");
    // Any further entry ends that, even an empty folder.
    EXPECT_FALSE(sessions::session_dir_is_bare(tmp.path(), id));
    fs::remove(folder / "queued-files");
    // The name must match to the letter, so "Session.json" counts as an additional entry beside
    // session.json.
    write_text(folder / "Session.json", "{}");
    EXPECT_FALSE(sessions::session_dir_is_bare(tmp.path(), id));
}

TEST(SessionFolders, MissingAgentHistory) {
    TempDir tmp("tov-sessions");
    const fs::path root = tmp / "code";
    const std::string agent = "0123456789ABCDEF0123456789ABCDEF";
    // The folder has the id in lower case while the record has it in capitals; the lookup must
    // bridge the two, or existing history would be reported as missing.
    fs::create_directories(root / common::text::ascii_lower(agent));
    const auto with = [](std::optional<std::string> agent_id, bool archived = false) {
        tov::SessionView v;
        v.agent_id = std::move(agent_id);
        v.archived = archived;
        return v;
    };
    struct Case {
        std::optional<fs::path> root;
        tov::SessionView view;
        bool missing;
    };
    // History counts as missing only when it could be looked for: with no root, a root that
    // doesn't exist, no agent id, an empty one or an archived session, the answer is false. Under
    // an existing root, an id of the wrong form is missing just like one without a folder.
    const Case cases[] = {
        {std::nullopt, with("abc"), false}, {tmp / "nowhere", with("abc"), false},
        {root, with(std::nullopt), false},  {root, with(""), false},
        {root, with("abc", true), false},   {root, with("abc"), true},  // not 32 hex digits
        {root, with(agent), false},         {root, with(std::string(32, 'f')), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sessions::agent_history_missing(c.root, c.view), c.missing)
            << c.view.agent_id.value_or("-");
    }
}

TEST(SessionFolders, RuntimeOfAStoredSession) {
    TempDir tmp("tov-sessions");
    tov::SessionView view;
    view.id = std::string(32, 'c');
    view.has_history = true;
    view.agent_id = std::string(32, 'd');
    // The current task and the background task belong to an earlier run of the host and must not
    // survive loading.
    view.current_task = "task";
    view.background_tasks.push_back(tov::SessionTask{});
    const fs::path folder = tmp / view.id;
    fs::create_directories(folder / "replaying");
    write_text(folder / "replaying" / "feed.jsonl", "x");
    write_text(folder / "replaying" / "notes", "x");

    auto runtime = sessions::load_session_runtime(tmp.path(), view);
    EXPECT_EQ(runtime.folder, folder);
    EXPECT_EQ(runtime.queued_files, folder / "queued-files");
    EXPECT_TRUE(runtime.view.needs_replay);  // history, but the feed is empty
    EXPECT_FALSE(runtime.view.current_task);
    EXPECT_TRUE(runtime.view.background_tasks.empty());
    // The half-built feed of an interrupted replay is thrown away, while another file in the same
    // folder is left as it was.
    EXPECT_FALSE(fs::exists(folder / "replaying" / "feed.jsonl"));
    EXPECT_TRUE(fs::exists(folder / "replaying" / "notes"));
    // The loaded view now asks for a replay, but the stored one did not, and that is the one that
    // decides.
    EXPECT_TRUE(runtime.quiet_resume);  // decided on the stored record
    EXPECT_EQ(runtime.view.count, 0);
    EXPECT_FALSE(runtime.view.last_message_utc);

    // An imported feed is opened where it lies; no replay then.
    auto row = brelk::sessions::FeedRow::make("user", "here");
    row.timestamp = tov::codec::UtcTime{std::chrono::seconds(1700000000)};
    // Goes into the session's own feed and not the imported one; the load after the import is
    // removed finds this single row again.
    runtime.feed->append(row);
    fs::create_directories(folder / "imported");
    {
        // The inner block closes this database before the session is loaded from the same folder.
        brelk::sessions::feed_db::FeedDb imported(folder / "imported");
        imported.append(brelk::sessions::FeedRow::make("user", "one"));
        imported.append(brelk::sessions::FeedRow::make("agent", "two"));
    }
    view.needs_replay = true;
    auto from_import = sessions::load_session_runtime(tmp.path(), view);
    EXPECT_EQ(from_import.feed->folder(), folder / "imported");
    // Two rows from the imported feed; the session's own feed would give one.
    EXPECT_EQ(from_import.view.count, 2);
    EXPECT_FALSE(from_import.view.needs_replay);
    EXPECT_FALSE(from_import.quiet_resume);  // the stored record asked for a replay

    // Without the import the session's own feed is used again, with its single row and that row's
    // time.
    fs::remove_all(folder / "imported");
    view.needs_replay = false;
    auto quiet = sessions::load_session_runtime(tmp.path(), view);
    EXPECT_EQ(quiet.view.count, 1);
    EXPECT_FALSE(quiet.view.needs_replay);
    EXPECT_EQ(quiet.view.last_message_utc, row.timestamp);
    EXPECT_TRUE(quiet.quiet_resume);
    // A session stored as running was cut off in the middle of its work, so it is not resumed
    // quietly, though nothing else has changed.
    view.state = "running";
    EXPECT_FALSE(sessions::load_session_runtime(tmp.path(), view).quiet_resume);
}

// The files have different sizes, so each sum shows which of them were counted, and the 1000 bytes
// outside would stand out at once.
TEST(SessionFolders, StorageStatsSkipLinks) {
    TempDir tmp("tov-storage");
    const fs::path data = tmp / "data";
    fs::create_directories(data / "sessions" / "a" / "deep");
    fs::create_directories(data / "temp");
    fs::create_directories(tmp / "elsewhere");
    write_text(data / "usage.sqlite", std::string(100, 'u'));
    write_text(data / "usage.sqlite-wal", std::string(10, 'w'));
    write_text(data / "host.log", std::string(7, 'l'));
    write_text(data / "sessions" / "a" / "session.json", std::string(20, 's'));
    write_text(data / "sessions" / "a" / "deep" / "f", std::string(5, 'f'));
    write_text(data / "temp" / "t", std::string(3, 't'));
    write_text(tmp / "elsewhere" / "big", std::string(1000, 'x'));
    fs::create_directory_symlink(tmp / "elsewhere", data / "sessions" / "link");
    fs::create_directory_symlink(tmp / "elsewhere", data / "linked");
    // Named like a database but only a link, so it adds nothing to the database total.
    fs::create_symlink(tmp / "elsewhere" / "big", data / "board.sqlite");
    const auto stats = sessions::storage_stats(data);
    // 100 bytes of usage.sqlite and 10 of its -wal file.
    EXPECT_EQ(stats.databases_bytes, 110);
    EXPECT_EQ(stats.sessions_bytes, 25);
    EXPECT_EQ(stats.temp_bytes, 3);
    // The log belongs to none of the three groups but still counts here: 110 + 7 + 25 + 3 = 145.
    EXPECT_EQ(stats.total_bytes, 110 + 7 + 25 + 3);
    EXPECT_EQ(stats.reclaimed_bytes, 0);
    EXPECT_EQ(sessions::storage_stats(tmp / "missing"), tov::StorageSummary{});
}

TEST(SessionFolders, AWriterKilledWhileRewritingLeavesEveryFileReadable) {
    TempDir tmp("tov-crash");
    const fs::path sessions = tmp / "sessions";
    const fs::path trust_file = tmp / "trusted-projects.json";
    tov::SessionView view;
    view.id = tov::local::new_id();
    view.project = "/p";
    // Both files exist before the first kill, so a readable version must be there however early
    // the writer dies.
    ASSERT_TRUE(sessions::write_session_file(sessions, view));
    stores::save_workspace_trust(trust_file, {{"/a"}, {}});
    for (int round = 0; round < 12; ++round) {
        // The first argument runs through 1, 2, 3 and 4 three times over the twelve rounds, so the
        // writer doesn't end at the same point each time.
        ASSERT_TRUE(test_support::kill_writer_after(1 + round % 4, [&](const auto& step_done) {
            stores::TrustedWorkspaceState state{{"/a"}, {}};
            // The loop has no exit of its own; the writer is ended from outside, possibly in the
            // middle of a write.
            for (int i = 0;; ++i) {
                auto copy = view;
                // More than 20000 characters, and one more each time, so that a write cut short
                // would leave text that can't be parsed.
                copy.title = "round " + std::to_string(round) + std::string(20000 + i, 'x');
                static_cast<void>(sessions::write_session_file(sessions, copy));
                state.untrusted.insert("/u/" + std::to_string(i) + std::string(200, 'u'));
                stores::save_workspace_trust(trust_file, state);
                step_done();
            }
        }));
        // What the next start reads.
        const auto stored =
            tov::SessionView::deserialize(read_text(sessions / view.id / "session.json"));
        ASSERT_TRUE(stored) << "round " << round << ": " << stored.error().message;
        EXPECT_EQ(stored->id, view.id);
        // The writer adds to the untrusted set alone, so whichever version survived, the trusted
        // one must be exactly "/a".
        EXPECT_EQ(stores::TrustStore::load(trust_file)->state().trusted,
                  std::set<std::string>{"/a"})
            << "round " << round;
    }
}

}  // namespace
}  // namespace brelk::host
