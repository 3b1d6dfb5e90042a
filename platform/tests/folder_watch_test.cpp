/*
 * Drives FolderWatch against real temporary folders: a test opens a folder descriptor, registers
 * it with add, changes the folder through the file system and compares what read_events or wait
 * returns. Events are tied to a watch by the id that add gave, and names_for reduces them to a
 * set, because one change can queue several events for the same name. The queue is shared state
 * between steps, so a test has to drain it before it can judge the next change alone.
 */
#include "brelk/platform/folder_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "brelk/platform/fd_io.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW and O_DIRECTORY make the open fail for a link or a plain file. The result is then -1,
// which add refuses, so callers notice a failure at the add.
UniqueFd open_watched_dir(const fs::path& dir) {
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names the events of one watch carry; "." for the folder itself, "!" for an ended watch.
std::set<std::string> names_for(const std::vector<FolderEvent>& events, int watch) {
    std::set<std::string> out;
    for (const auto& e : events) {
        if (e.watch != watch) continue;
        // The end of a watch is tested first, then the folder itself, so an event carrying either
        // mark never contributes its name.
        out.insert(e.watch_ended ? "!" : e.folder_itself ? "." : e.name);
    }
    return out;
}

TEST(FolderWatch, ReportsEachKindOfChangeInAWatchedFolder) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "w";
    fs::create_directory(dir);
    std::ofstream(dir / "old.txt") << "1";
    std::ofstream(tmp.path() / "outside.txt") << "x";

    auto watch = FolderWatch::open();
    ASSERT_TRUE(watch) << watch.error().message;
    const UniqueFd fd = open_watched_dir(dir);
    const auto id = watch->add(fd.get());
    ASSERT_TRUE(id) << id.error().message;
    // Nothing has changed since the add, so the read must return an empty list without blocking;
    // old.txt existed before the watch and is not reported.
    auto none = watch->read_events();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    struct Case {
        const char* what;
        std::function<void()> change;
        std::set<std::string> names;
    };
    // The order matters, as the cases share one folder: "moved out" needs the in.txt that "moved
    // in" brought, "deleted" needs the file of "created", and old.txt is appended to before it
    // becomes read-only.
    const std::vector<Case> cases = {
        {"created", [&] { std::ofstream(dir / "new.txt") << "n"; }, {"new.txt"}},
        {"written", [&] { std::ofstream(dir / "old.txt", std::ios::app) << "2"; }, {"old.txt"}},
        {"mode changed",
         [&] { fs::permissions(dir / "old.txt", fs::perms::owner_read); },
         {"old.txt"}},
        {"moved in", [&] { fs::rename(tmp.path() / "outside.txt", dir / "in.txt"); }, {"in.txt"}},
        {"moved out", [&] { fs::rename(dir / "in.txt", tmp.path() / "gone.txt"); }, {"in.txt"}},
        {"deleted", [&] { fs::remove(dir / "new.txt"); }, {"new.txt"}},
        {"subfolder", [&] { fs::create_directory(dir / "sub"); }, {"sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Reading after each change empties the queue. Otherwise names from an earlier case would
        // turn up in the next set, which is compared for exact equality.
        auto events = watch->read_events();
        ASSERT_TRUE(events) << events.error().message;
        EXPECT_EQ(names_for(*events, *id), c.names);
    }
}

TEST(FolderWatch, TheSameFolderHasOneIdAndItsDeletionEndsTheWatch) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path() / "w";
    fs::create_directory(dir);
    auto watch = FolderWatch::open();
    ASSERT_TRUE(watch);
    UniqueFd a = open_watched_dir(dir);
    // A second descriptor, reached by another spelling of the path, must give the same id: the
    // watch belongs to the folder, not to the descriptor or path.
    UniqueFd b = open_watched_dir(tmp.path() / "w" / ".");
    const auto first = watch->add(a.get());
    const auto second = watch->add(b.get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);

    // A folder still open is not gone yet.
    a.reset();
    b.reset();
    fs::remove(dir);
    auto events = watch->read_events();
    ASSERT_TRUE(events);
    EXPECT_EQ(names_for(*events, *first), (std::set<std::string>{".", "!"}));
}

TEST(FolderWatch, AWatchOfSomethingThatIsNotAFolderFails) {
    test_support::TempDir tmp;
    std::ofstream(tmp.path() / "f") << "x";
    auto watch = FolderWatch::open();
    ASSERT_TRUE(watch);
    // The open itself succeeds for a plain file, so the refusal below comes from add.
    const UniqueFd file(::open((tmp.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(watch->add(file.get()));
    EXPECT_FALSE(watch->add(-1));
}

TEST(FolderWatch, AFullQueueIsReportedAsOverflow) {
    // The default stays in place if the proc file cannot be opened, because a failed stream leaves
    // the variable alone.
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit > 100000) GTEST_SKIP() << "event queue too long to fill here";
    test_support::TempDir tmp;
    auto watch = FolderWatch::open();
    ASSERT_TRUE(watch);
    const UniqueFd fd = open_watched_dir(tmp.path());
    ASSERT_TRUE(watch->add(fd.get()));
    // Alternating names keep the kernel from folding repeated events into one.
    const UniqueFd one(::open((tmp.path() / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const UniqueFd two(::open((tmp.path() / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // The loop runs limit + 1 times, for example 16385 writes for 16384, with no read in between,
    // so the queue must run over. The kernel then appends one overflow mark, which is why the last
    // event is checked.
    for (int i = 0; i <= limit; ++i)
        ASSERT_EQ(::write(i % 2 == 0 ? one.get() : two.get(), "x", 1), 1);
    auto events = watch->read_events();
    ASSERT_TRUE(events);
    ASSERT_FALSE(events->empty());
    EXPECT_TRUE(events->back().overflow);
}

// A wait ends with the first queued change, with the wake, or at its limit, whichever
// comes first; the wake wins over queued changes.
TEST(FolderWatch, AWaitEndsWithAChangeTheWakeOrItsLimit) {
    test_support::TempDir tmp;
    auto watch = FolderWatch::open();
    ASSERT_TRUE(watch) << watch.error().message;
    const UniqueFd fd = open_watched_dir(tmp.path());
    ASSERT_TRUE(watch->add(fd.get()));
    const WakeFd wake;

    EXPECT_EQ(watch->wait(std::chrono::milliseconds(0), wake), FolderWatch::Woke::time_out);
    std::ofstream(tmp.path() / "a.txt") << "a";
    // Without a limit this returns only because the change is already queued; a lost event would
    // leave the test hanging here.
    EXPECT_EQ(watch->wait(std::nullopt, wake), FolderWatch::Woke::events);
    // The queue is drained so that the next wait, with a limit of zero, can only end by that
    // limit.
    ASSERT_TRUE(watch->read_events());
    EXPECT_EQ(watch->wait(std::chrono::milliseconds(0), wake), FolderWatch::Woke::time_out);

    std::ofstream(tmp.path() / "b.txt") << "b";
    wake.signal();
    EXPECT_EQ(watch->wait(std::nullopt, wake), FolderWatch::Woke::wake);
}

}  // namespace
}  // namespace brelk::platform
