#include "brelk/platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "brelk/platform/private_dir.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(FileLock, SecondTryLockIsInUseUntilReleased) {
    TempDir tmp;
    auto first = FileLock::try_lock(tmp / "a.lock");
    ASSERT_TRUE(first);
    auto second = FileLock::try_lock(tmp / "a.lock");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::Conflict);
    EXPECT_EQ(second.error().message, kFileInUseMessage);
    first->release();
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(FileLock::try_lock(tmp / "a.lock"));
}

TEST(FileLock, MoveKeepsOneHolder) {
    TempDir tmp;
    auto first = FileLock::try_lock(tmp / "m.lock");
    ASSERT_TRUE(first);
    FileLock moved = std::move(*first);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(FileLock::try_lock(tmp / "m.lock"));
    { FileLock sink = std::move(moved); }
    EXPECT_TRUE(FileLock::try_lock(tmp / "m.lock"));
}

TEST(FileLock, BlockingLockWaitsForTheHolder) {
    TempDir tmp;
    auto held = FileLock::lock(tmp / "b.lock");
    ASSERT_TRUE(held);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto l = FileLock::lock(tmp / "b.lock");
        EXPECT_TRUE(l);
        got = true;
    });
    // The waiter cannot have the lock while we hold it.
    EXPECT_FALSE(got.load());
    held->release();
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(FileLock, ConflictsAcrossProcesses) {
    TempDir tmp;
    auto held = FileLock::try_lock(tmp / "p.lock");
    ASSERT_TRUE(held);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto l = FileLock::try_lock(tmp / "p.lock");
        ::_exit(!l && l.error().kind == ErrorKind::Conflict ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OpenExclusive, ReadsAndRewritesInPlace) {
    TempDir tmp;
    const fs::path file = tmp / "session.json";
    auto f = FileLock::open_exclusive(file);
    ASSERT_TRUE(f);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f->read_all(), Result<std::string>(""));
    ASSERT_TRUE(f->replace_contents("a long first text"));
    ASSERT_TRUE(f->replace_contents("short"));
    EXPECT_EQ(f->read_all(), Result<std::string>("short"));
    auto other = FileLock::open_exclusive(file);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, kFileInUseMessage);
}

TEST(OpenExclusive, WithoutCreateMissingIsNotFoundAndLinksAreRefused) {
    TempDir tmp;
    auto missing = FileLock::open_exclusive(tmp / "none.json", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(tmp / "none.json"));
    ASSERT_TRUE(FileLock::open_exclusive(tmp / "real.json"));
    fs::create_symlink(tmp / "real.json", tmp / "link.json");
    EXPECT_FALSE(FileLock::open_exclusive(tmp / "link.json"));
}

TEST(NamedLock, FileNamesAreSafe) {
    EXPECT_EQ(named_lock_file_name("brelk-code-session-1000-abc"),
              "brelk-code-session-1000-abc.lock");
    EXPECT_EQ(named_lock_file_name("a/b"), "a%2Fb.lock");
    EXPECT_EQ(named_lock_file_name(".."), "%2E..lock");
    EXPECT_EQ(named_lock_file_name(std::string(300, 'x')).size(), 64u + 5u);
    EXPECT_EQ(named_lock_file_name("").size(), 64u + 5u);
}

TEST(NamedLock, ExcludesSecondHolderInPrivateFolder) {
    TempDir tmp;
    const fs::path dir = tmp / "locks";
    ASSERT_TRUE(ensure_private_dir(dir));
    auto first = try_lock_named_in(dir, "brelk-code-session-x");
    ASSERT_TRUE(first);
    auto second = try_lock_named_in(dir, "brelk-code-session-x");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::Conflict);
    EXPECT_TRUE(try_lock_named_in(dir, "brelk-code-session-y"));
}

TEST(NamedLock, RefusesAnOpenFolder) {
    TempDir tmp;
    const fs::path dir = tmp / "open";
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    const auto r = try_lock_named_in(dir, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(kNotPrivateDirMessage), std::string::npos);
}

TEST(NamedLock, DefaultFolderIsPrivateUnderRuntimeDir) {
    TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    auto dir = named_lock_dir();
    auto lock = try_lock_named("brelk-platform-test");
    auto again = try_lock_named("brelk-platform-test");
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, tmp / "brelk-locks");
    EXPECT_TRUE(check_private_dir(*dir));
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path(), tmp / "brelk-locks/brelk-platform-test.lock");
    EXPECT_FALSE(again);
}

}  // namespace
}  // namespace brelk::platform
