#include "brelk/platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::TempDir;

TEST(AtomicFile, CreatesAndReplacesWithPrivateModeAndNoLeftovers) {
    TempDir tmp;
    const fs::path file = tmp / "state.json";
    ASSERT_TRUE(write_file_atomic(file, "first"));
    EXPECT_EQ(read_file(file), Result<std::string>("first"));
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE(write_file_atomic(file, std::string(100000, 'z')));
    EXPECT_EQ(read_file(file)->size(), 100000u);
    ASSERT_TRUE(write_file_atomic(file, ""));
    EXPECT_EQ(read_file(file), Result<std::string>(""));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, ReadsEveryByteWhateverTheLength) {
    TempDir tmp;
    const fs::path file = tmp / "bytes.bin";
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
          std::size_t{131072}, std::size_t{1'000'003}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 251);
        ASSERT_TRUE(write_file_atomic(file, bytes));
        const auto read = read_file(file);
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(read->size(), size);
        EXPECT_TRUE(*read == bytes) << size;
    }
}

TEST(AtomicFile, ReadsAFileThatTellsNoLength) {
    // Files under /proc report a length of 0 and still hold text.
    const auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("Name:"));
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

TEST(AtomicFile, ModeCanBeChosen) {
    TempDir tmp;
    AtomicWriteOptions options;
    options.mode = 0644;
    ASSERT_TRUE(write_file_atomic(tmp / "shared.txt", "x", options));
    EXPECT_EQ(mode_of(tmp / "shared.txt") & 0600u, 0600u);
    EXPECT_EQ(mode_of(tmp / "shared.txt") & 0700u, 0600u);
}

TEST(AtomicFile, RetriesRenameUntilItSucceeds) {
    TempDir tmp;
    const fs::path file = tmp / "target";
    // A non-empty folder in the way makes rename fail until it is removed.
    fs::create_directories(file / "blocker");
    int sleeps = 0;
    AtomicWriteOptions options;
    options.sleep = [&](std::chrono::milliseconds delay) {
        EXPECT_EQ(delay, std::chrono::milliseconds(25));
        if (++sleeps == 3) fs::remove_all(file);
    };
    ASSERT_TRUE(write_file_atomic(file, "after retries", options));
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(read_file(file), Result<std::string>("after retries"));
}

TEST(AtomicFile, GivesUpAfterTwentyAttemptsAndCleansUp) {
    TempDir tmp;
    const fs::path file = tmp / "target";
    fs::create_directories(file / "blocker");
    int sleeps = 0;
    AtomicWriteOptions options;
    options.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    const auto r = write_file_atomic(file, "never", options);
    ASSERT_FALSE(r);
    EXPECT_EQ(sleeps, 19);
    EXPECT_EQ(r.error().message.rfind("Cannot write " + file.string() + ": ", 0), 0u)
        << r.error().message;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderFails) {
    TempDir tmp;
    const auto r = write_file_atomic(tmp / "no/such/file", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

TEST(AtomicFile, ReplacesALinkInsteadOfWritingThroughIt) {
    TempDir tmp;
    std::ofstream(tmp / "outside") << "keep";
    fs::create_symlink(tmp / "outside", tmp / "link");
    ASSERT_TRUE(write_file_atomic(tmp / "link", "new"));
    EXPECT_EQ(read_file(tmp / "outside"), Result<std::string>("keep"));
    EXPECT_FALSE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(read_file(tmp / "link"), Result<std::string>("new"));
}

TEST(AtomicFile, TempPrefixNamesTheFile) {
    EXPECT_EQ(atomic_temp_prefix("/a/b/state.json"), ".state.json.");
}

TEST(ReadFile, MissingIsNotFound) {
    TempDir tmp;
    EXPECT_EQ(read_file(tmp / "nope").error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace brelk::platform
