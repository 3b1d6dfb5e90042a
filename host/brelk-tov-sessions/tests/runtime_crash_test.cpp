// A process applying an agent's scripted stream (live rows, round ends and
// history imports) killed at random points: the reopened feed holds every row
// committed before the kill, and an import cut short leaves the live feed as
// it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <random>

#include "brelk/test_support/crash_support.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "feed_test_support.hpp"
#include "runtime_test_support.hpp"

namespace brelk::sessions::runtime {
namespace {

namespace fs = std::filesystem;
using namespace sessions::testing;

// What the writer had committed when it last reported: the session's row count,
// whether an import was under way (1: replaying, 2: completing) and how many
// rows it had replayed.
struct Progress {
    std::int64_t count = 0;
    std::int64_t phase = 0;
    std::int64_t import_rows = 0;
};

// All three values go to offset 0 in a single call, so each report replaces the one before and the
// file stays the same size. A short write ends the process with 94, which differs from the 95 and
// 96 used below and so tells which step failed.
void report(int fd, const Progress& progress) {
    const std::array<std::int64_t, 3> values{progress.count, progress.phase, progress.import_rows};
    if (::pwrite(fd, values.data(), sizeof values, 0) != static_cast<ssize_t>(sizeof values))
        ::_exit(94);
}

// A file that cannot be opened, or is still empty, reads as three zeros: no rows promised and no
// import under way. The check that follows is then the weakest one, a count of at least 0.
Progress read_progress(const fs::path& file) {
    std::array<std::int64_t, 3> values{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::pread(fd, values.data(), sizeof values, 0);
        ::close(fd);
    }
    return {values[0], values[1], values[2]};
}

[[noreturn]] void apply_forever(const fs::path& folder, const fs::path& progress_file,
                                unsigned seed, const std::function<void()>& step_done) {
    const int progress_fd = ::open(progress_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (progress_fd < 0) ::_exit(95);
    SessionHandle handle(Session::open(session_view(), folder),
                         std::make_shared<SessionEnvironment>());
    std::mt19937 random(seed);
    Progress progress;
    // The link goes idle after some messages: what they wrote is committed then.
    const auto flush = [&] {
        // The rows are committed before the count is reported, so outside an import the report is
        // a lower bound. A kill between the two calls leaves more rows than reported, which is why
        // that phase is checked with "at least" and not with equality.
        flush_agent_rows(handle, 0);
        progress.count = snapshot_view(handle).count;
        report(progress_fd, progress);
    };
    const auto step = [&](const Json& message) {
        apply_agent_message(handle, 0, message);
        // About half the messages are left without a flush, so a kill can also fall while written
        // rows still wait for their commit.
        if (random() % 2 == 0) flush();
        step_done();
    };
    for (int n = 0;; ++n) {
        const auto choice = random() % 8;
        if (choice == 0) {
            // The live count has to be complete before the import starts, because phase 1 is later
            // checked for exactly this count. Replayed rows must not show in it until the import
            // completes.
            flush();
            if (!handle.lock()->begin_history_import()) ::_exit(96);
            progress = {progress.count, 1, 0};
            const int replayed = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < replayed; ++i) {
                progress.import_rows = i + 1;
                step(agent_message("replayed " + std::to_string(n) + "." + std::to_string(i)));
            }
            // Phase 2 is reported before the completing message, since the kill may fall on either
            // side of the switch. With 12 live and 3 replayed rows, both 12 and 15 are then
            // accepted. A flush inside the step may already report 15 in phase 2, and 15 still
            // matches as the reported count itself.
            progress.phase = 2;
            report(progress_fd, progress);
            step(update({{"sessionUpdate", "replay_complete"}}));
            progress.phase = 0;
            progress.import_rows = 0;
            flush();
        } else if (choice == 1) {
            step(state_update("idle", "end_turn"));
        } else if (choice == 2) {
            const std::string id = "call-" + std::to_string(n);
            // The call and its result are two steps, so a kill can leave a tool call that never
            // completed.
            step(update({{"sessionUpdate", "tool_call"},
                         {"toolCallId", id},
                         {"status", "pending"},
                         {"title", "ls"}}));
            step(update({{"sessionUpdate", "tool_call_update"},
                         {"toolCallId", id},
                         {"status", "completed"},
                         {"content", text_content("ls\nout " + std::to_string(n))}}));
        } else {
            // Values 3 to 7 all send a live message, and 3 announces a running state first, so
            // plain messages make up most of the stream.
            if (choice == 3) step(state_update("running"));
            step(agent_message("live " + std::to_string(n)));
        }
    }
}

void expect_readable(const fs::path& folder, const Progress& progress, int run) {
    // The remains of an interrupted import are removed before the feed is opened, and the
    // directory itself must be gone, not just its files.
    feed_db::remove_feed_files(folder / Session::kReplayingDir);
    EXPECT_FALSE(fs::exists(folder / Session::kReplayingDir)) << "run " << run;
    const Session session = Session::open(session_view(), folder);
    const std::int32_t count = session.feed->next_index();
    if (progress.phase == 1) {
        EXPECT_EQ(count, progress.count) << "run " << run;
    } else if (progress.phase == 2) {
        EXPECT_TRUE(count == progress.count || count == progress.count + progress.import_rows)
            << "run " << run;
    } else {
        EXPECT_GE(count, progress.count) << "run " << run;
    }
    // The counter runs on across the pages of 100, so a gap, a duplicate or a wrong order fails at
    // the first row concerned. Comparing it with the count afterwards catches pages that came back
    // short.
    std::int32_t read = 0;
    for (std::int32_t from = 0; from < count; from += 100) {
        for (const FeedRow& row : session.feed->read_rows(from, 100))
            EXPECT_EQ(row.index, read++) << "run " << run;
    }
    EXPECT_EQ(read, count) << "run " << run;
    if (count == 0) return;
    auto db = raw_connection(session.feed->database_path());
    EXPECT_EQ(integer(db, "SELECT count(*) FROM rows_search"), count) << "run " << run;
    // FTS5 takes this insert as a command and not as data: it checks the full-text index and
    // reports an error if the index is damaged.
    exec(db, "INSERT INTO rows_fts(rows_fts) VALUES('integrity-check')");
}

TEST(RuntimeCrash, KilledWhileApplyingUpdatesLeavesEveryCommittedRow) {
    test_support::TempDir tmp("runtime-crash");
    const fs::path folder = tmp / "s1";
    const fs::path progress_file = tmp / "progress";
    std::mt19937 random(57);
    // The folder is kept across the runs, so each writer reopens the feed that the previous kill
    // left behind. The fixed seed repeats the same step limits, 1 to 40, and the same message
    // streams.
    for (int run = 0; run < 16; ++run) {
        const int steps = 1 + static_cast<int>(random() % 40);
        const unsigned seed = random();
        ASSERT_TRUE(test_support::kill_writer_after(steps,
                                                    [&](const std::function<void()>& step_done) {
                                                        apply_forever(folder, progress_file, seed,
                                                                      step_done);
                                                    }))
            << "run " << run;
        expect_readable(folder, read_progress(progress_file), run);
    }
}

}  // namespace
}  // namespace brelk::sessions::runtime
