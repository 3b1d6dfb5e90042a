// The real host watching the folder of a project whose event stream is open: a file
// made or edited from outside moves the project's Git revision once, within a second
// or so; churn in an ignored build folder moves nothing; and the watch ends with the
// project's last stream.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/platform/fd_io.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "git_run.hpp"
#include "verb_run_fixture.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A void function because ASSERT_EQ returns from it on failure. That ends only this helper; the
// calling test goes on with the failure recorded.
void project_watch_git(const fs::path& folder, std::vector<std::string> args) {
    const auto done = testing::git_in(folder, std::move(args));
    ASSERT_EQ(done.exit_code, 0) << done.err;
}

// One GET /events stream: its snapshot lines as they come, decoded from the chunks.
class EventStream {
  public:
    EventStream(const fs::path& socket, const std::string& token, const fs::path& project) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket.string();
        std::copy(path.begin(), path.end(), address.sun_path);
        connected_ =
            ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const std::string request =
            "GET /events?project=" + project.string() +
            "&client=watch HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
            "\r\n\r\n";
        // From here on, connected() means that the request was also written in full, not that the
        // host has answered it.
        if (connected_) connected_ = platform::write_all(fd_.get(), request).has_value();
    }
    bool connected() const { return connected_; }
    // Closing the socket is how a test ends a stream early; otherwise it closes with the object.
    void close() { fd_.reset(); }

    // The Git revision of the next snapshot line, or nothing when none came by `until`.
    std::optional<std::int64_t> next_git_revision(Clock::time_point until) {
        for (;;) {
            // Lines already received are handed out before any waiting, since one read can bring
            // several of them.
            if (auto line = take_line())
                return nlohmann::json::parse(*line).at("gitRevision").get<std::int64_t>();
            // Worked out anew on each round, so a line arriving in many small pieces cannot
            // stretch the wait past `until`.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // A negative timeout would make poll wait without end, so an expired deadline has to
            // leave here.
            if (left <= 0ms) return std::nullopt;
            pollfd p{fd_.get(), POLLIN, 0};
            // 0 is a timeout and -1 an error; both mean that no line came.
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            // 0 means the host closed the stream. The caller sees the same empty result as for a
            // timeout.
            if (n <= 0) return std::nullopt;
            raw_.append(buffer, static_cast<std::size_t>(n));
            decode();
        }
    }

    // Waits for a line whose Git revision differs from `seen`: that revision, or nothing.
    std::optional<std::int64_t> git_revision_after(std::int64_t seen, Clock::duration limit) {
        // One deadline for the whole wait: lines that repeat `seen` are skipped and do not extend
        // it.
        const auto until = Clock::now() + limit;
        while (auto revision = next_git_revision(until)) {
            if (*revision != seen) return revision;
        }
        return std::nullopt;
    }

  private:
    // Moves complete chunks from raw_ to body_ and leaves an incomplete one for the next read. The
    // response head is cut off once, when its closing blank line has arrived.
    void decode() {
        if (!head_done_) {
            const auto end = raw_.find("\r\n\r\n");
            if (end == std::string::npos) return;
            raw_.erase(0, end + 4);
            head_done_ = true;
        }
        for (;;) {
            const auto size_end = raw_.find("\r\n");
            if (size_end == std::string::npos) return;
            // The chunk size is in hex. For "1a" it is 26 and size_end is 2, so the whole chunk
            // takes 2 + 2 + 26 + 2 = 32 bytes with both line ends.
            const std::size_t size = std::stoul(raw_.substr(0, size_end), nullptr, 16);
            if (raw_.size() < size_end + 2 + size + 2) return;
            // Chunk borders need not fall on line borders, so the payload is joined here and split
            // into lines by take_line().
            body_ += raw_.substr(size_end + 2, size);
            raw_.erase(0, size_end + 2 + size + 2);
        }
    }
    // Takes one line without its newline. From "a\nb" it returns "a" and keeps "b" until the rest
    // of that line arrives.
    std::optional<std::string> take_line() {
        const auto end = body_.find('\n');
        if (end == std::string::npos) return std::nullopt;
        std::string line = body_.substr(0, end);
        body_.erase(0, end + 1);
        return line;
    }

    platform::UniqueFd fd_;
    bool connected_ = false;
    bool head_done_ = false;
    // Bytes as received, still with chunk sizes; body_ holds the decoded text not yet taken as
    // lines.
    std::string raw_;
    std::string body_;
};

// The threads of the host that watch a folder.
int watch_threads(pid_t pid) {
    int count = 0;
    // With an error code the loop does not throw when the process is gone; it then finds no
    // entries and the count is 0.
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        // Linux keeps a thread's name in its comm file. If the thread ends in between, the name
        // stays empty and is not counted.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == "tree-watch") ++count;
    }
    return count;
}

class ProjectWatchRun : public testing::VerbRun {
  protected:
    void SetUp() override {
        // The base class goes first, since the steps below already use project_.
        VerbRun::SetUp();
        project_watch_git(project_, {"init", "-q", "-b", "main"});
        test_support::write_text(project_ / ".gitignore", "build/\n");
        test_support::write_text(project_ / "README.md", "hello\n");
        project_watch_git(project_, {"add", "-A"});
        project_watch_git(project_, {"commit", "-q", "-m", "first"});
        // Made after the commit and ignored by it, so the churn test writes into a folder that
        // already exists.
        fs::create_directories(project_ / "build");
    }

    // Waits until the stream's host watches the project: a change from now on is seen.
    // A file made until the revision moves, each made after the last look.
    std::int64_t settle(EventStream& stream) {
        // An opened stream sends a snapshot without any change having happened; its revision is
        // the starting point.
        auto first = stream.next_git_revision(Clock::now() + 10s);
        EXPECT_TRUE(first);
        std::int64_t seen = first.value_or(0);
        // At most 50 tries of 200 ms, about 10 seconds. The probe's text differs each time, so
        // every try is a real edit.
        for (int attempt = 0; attempt < 50; ++attempt) {
            test_support::write_text(project_ / "probe.txt", std::to_string(attempt));
            if (auto moved = stream.git_revision_after(seen, 200ms)) {
                seen = *moved;
                // Any line still under way from the probe is taken before the test goes on.
                while (auto later = stream.git_revision_after(seen, 1500ms)) seen = *later;
                // The revision after 1.5 seconds of quiet; the tests compare with it, so a late
                // move from the probe would pass for one of theirs.
                return seen;
            }
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is only
        // recorded.
        ADD_FAILURE() << "the host never saw a change";
        return seen;
    }
};

TEST_F(ProjectWatchRun, AnOutsideEditMovesTheGitRevisionOnceAndIgnoredChurnNothing) {
    EventStream stream(host_->socket(), token_, project_);
    ASSERT_TRUE(stream.connected());
    std::int64_t seen = settle(stream);
    EXPECT_EQ(watch_threads(host_->pid()), 1);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"made", [&] { test_support::write_text(project_ / "made-outside.txt", "new\n"); }},
        {"edited", [&] { test_support::write_text(project_ / "README.md", "hello again\n"); }},
        {"written many times",
         [&] {
             // A hundred writes in a row must be gathered into a single move.
             for (int i = 0; i < 100; ++i)
                 test_support::write_text(project_ / "README.md", std::to_string(i));
         }},
    };
    for (const auto& c : cases) {
        // Taken before the change, so the time includes the writing itself.
        const auto began = Clock::now();
        c.change();
        // Waits longer than the 5 seconds allowed below, so a slow move is reported with its time
        // and not as a missing one.
        const auto moved = stream.git_revision_after(seen, 10s);
        ASSERT_TRUE(moved) << c.what;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        std::printf("%s: the Git revision moved after %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
        EXPECT_LT(took, 5s) << c.what;
        // The next case must start from this revision, or it would take the current one for its
        // own move.
        seen = *moved;
        // One burst, one move: the stream stays quiet afterwards.
        EXPECT_FALSE(stream.git_revision_after(seen, 1500ms)) << c.what;
    }

    // 500 writes spread over 25 files, o0.o to o24.o, 20 times each.
    for (int i = 0; i < 500; ++i) {
        test_support::write_text(project_ / "build" / ("o" + std::to_string(i % 25) + ".o"),
                                 std::to_string(i));
    }
    EXPECT_FALSE(stream.git_revision_after(seen, 1500ms)) << "churn in the ignored build folder";
}

// What git holds beyond the main checkout's files moves the revision too: the files and
// commits of every worktree (the program's own and one the person added elsewhere), a
// worktree folder deleted by hand, and refs moved by hand; each once per burst.
TEST_F(ProjectWatchRun, EveryWorktreeAndRefChangedOutsideMovesTheGitRevisionOnce) {
    project_watch_git(project_, {"config", "user.name", "Ada"});
    project_watch_git(project_, {"config", "user.email", "ada@example.com"});
    // A second commit, so that HEAD~1 exists for the reset below.
    test_support::write_text(project_ / "second.txt", "2\n");
    project_watch_git(project_, {"add", "-A"});
    project_watch_git(project_, {"commit", "-q", "-m", "second"});
    command("workspace-trust-set", {{"enabled", true}});
    const auto created =
        command("git-worktree-create", {{"gitCreateWorktree", {{"branch", "made"}}}});
    ASSERT_TRUE(created.id) << created.error.value_or("");
    // The verb returns the folder of the new worktree as its id.
    const fs::path made = *created.id;
    // Only a path so far; the "worktree add" case creates the folder.
    const fs::path own = tmp_.path() / "own-worktree";

    // Opened after all the preparation, so those commits and the new worktree are not counted as
    // moves.
    EventStream stream(host_->socket(), token_, project_);
    ASSERT_TRUE(stream.connected());
    std::int64_t seen = settle(stream);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in this order and build on each other: the commit takes up the edit before it,
    // the amend follows the reset, and the made worktree is deleted only at the end.
    const std::vector<Case> cases = {
        {"an edit in the program's worktree",
         [&] { test_support::write_text(made / "README.md", "edited in the worktree\n"); }},
        {"a commit in the program's worktree",
         [&] {
             // Staging and committing change several of Git's own files, and together they must
             // still give one move.
             project_watch_git(made, {"add", "-A"});
             project_watch_git(made, {"commit", "-q", "-m", "in the worktree"});
         }},
        {"reset --soft",
         [&] {
             // Moves only the branch back by one commit. The files and the index stay, so watching
             // the project's files alone would miss it.
             project_watch_git(project_, {"reset", "-q", "--soft", "HEAD~1"});
         }},
        {"commit --amend",
         [&] {
             // Replaces the first commit, now taking in second.txt, which the reset left staged.
             project_watch_git(project_, {"commit", "-q", "--amend", "-m", "amended"});
         }},
        {"branch",
         [&] {
             // Adds a ref and changes no checked-out file.
             project_watch_git(project_, {"branch", "outside"});
         }},
        {"update-ref",
         [&] {
             project_watch_git(project_, {"update-ref", "refs/heads/moved", "HEAD"});
         }},
        {"the person's own worktree add",
         [&] {
             project_watch_git(project_, {"worktree", "add", "-q", "-b", "own", own.string()});
         }},
        {"an edit in the person's own worktree",
         [&] { test_support::write_text(own / "README.md", "edited in my own worktree\n"); }},
        {"a worktree folder deleted by hand", [&] { fs::remove_all(made); }},
    };
    for (const auto& c : cases) {
        const auto began = Clock::now();
        c.change();
        const auto moved = stream.git_revision_after(seen, 10s);
        ASSERT_TRUE(moved) << c.what;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        std::printf("%s: the Git revision moved after %lld ms\n", c.what,
                    static_cast<long long>(took.count()));
        EXPECT_LT(took, 5s) << c.what;
        seen = *moved;
        // The quiet period also keeps a late move of this case from being credited to the next
        // one.
        EXPECT_FALSE(stream.git_revision_after(seen, 1500ms)) << c.what;
    }
}

TEST_F(ProjectWatchRun, TheWatchEndsWithTheProjectsLastStream) {
    {
        EventStream first(host_->socket(), token_, project_);
        EventStream second(host_->socket(), token_, project_);
        ASSERT_TRUE(first.connected() && second.connected());
        settle(first);
        // The second stream has its own backlog from the probing on the first. It must be read to
        // the end, or an old line would look like the change made further down.
        auto last = second.next_git_revision(Clock::now() + 10s);
        ASSERT_TRUE(last);
        while (auto later = second.git_revision_after(*last, 1500ms)) last = later;
        // Two streams of one project share a single watching thread.
        EXPECT_EQ(watch_threads(host_->pid()), 1);
        first.close();
        // The other stream still follows outside changes.
        test_support::write_text(project_ / "after-one-left.txt", "x");
        // Compared with the last revision this stream itself reported.
        EXPECT_TRUE(second.git_revision_after(*last, 10s));
    }
    // The block above has ended and closed the second stream too. The host notices that in its own
    // time, so the thread count is polled for up to 10 seconds.
    const auto until = Clock::now() + 10s;
    while (watch_threads(host_->pid()) > 0 && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // Counted afresh, so that running out of time in the loop shows as a failure here.
    EXPECT_EQ(watch_threads(host_->pid()), 0);
}

}  // namespace
}  // namespace brelk::host
