// Runs the real `brelk-code clean` over a sessions root holding old, fresh, archived, in-use,
// leftover and foreign folders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

struct CleanTempDir : brelk::test_support::TempDir {
    CleanTempDir() : brelk::test_support::TempDir("brelk-e2e-clean") {}
};

brelk::platform::CompletedProcess run_clean(const fs::path& data, const fs::path& sessions,
                                            std::vector<std::string> extra) {
    brelk::platform::SpawnOptions options;
    options.program = BRELK_CODE_EXE;
    options.arguments = {"clean"};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {"BRELK_TOV_AGENT_DATA=" + data.string(),
                           "BRELK_CODE_SESSIONS=" + sessions.string()};
    auto done = brelk::platform::run_process(std::move(options), "", std::chrono::seconds(60));
    if (!done) throw std::runtime_error("spawn failed: " + done.error().message());
    return *done;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void set_age(const fs::path& dir, std::chrono::hours age) {
    const auto when = fs::file_time_type::clock::now() - age;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && !entry.is_symlink()) fs::last_write_time(entry.path(), when);
    }
}

// A saved session: session.json, scratch/messages.json and events.jsonl.
fs::path make_session(const fs::path& root, const std::string& id, std::chrono::hours age) {
    const fs::path dir = root / id;
    write_file(dir / "session.json", R"({"readOnly":false,"archive":true})");
    write_file(dir / "scratch" / "messages.json", "[]");
    write_file(dir / "events.jsonl", "");
    set_age(dir, age);
    return dir;
}

constexpr std::chrono::hours kOld{24 * 40};
constexpr std::chrono::hours kFresh{1};

TEST(CleanCommand, RemovesExactlyTheOldSessionsAndLeftovers) {
    CleanTempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path root = temp.path() / "sessions";
    fs::create_directories(root);

    const auto old_id = std::string(32, 'a');
    const auto upper_id = std::string("ABCDEF") + std::string(26, '1');
    const auto fresh_id = std::string(32, 'b');
    const auto archived_id = std::string(32, 'c');
    const auto in_use_id = std::string(32, 'd');
    const auto leftover_id = std::string(32, 'e');
    const auto short_id = std::string(31, 'f');

    make_session(root, old_id, kOld);
    make_session(root, upper_id, kOld);
    make_session(root, fresh_id, kFresh);
    const auto archived = make_session(root, archived_id, kOld);
    write_file(temp.path() / "archive-target" / "x", "");
    write_file(archived / ".brelk-tov-archive", (temp.path() / "archive-target").string());
    set_age(archived, kOld);
    const auto in_use = make_session(root, in_use_id, kOld);
    make_session(root, leftover_id + ".brelk-code-deleting", kFresh);
    make_session(root, short_id, kOld);
    make_session(root, ".brelk-code-deleting", kOld);
    write_file(root / std::string(32, '9'), "not a folder");
    // A link named like a session, pointing at an old session outside the root.
    const auto outside = make_session(temp.path() / "outside", std::string(32, '7'), kOld);
    fs::create_directory_symlink(outside, root / std::string(32, '7'));

    auto held = brelk::platform::FileLock::open_exclusive(in_use / "session.json", false);
    ASSERT_TRUE(held);

    const auto got = run_clean(data, root, {"--older-than", "30"});
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Removed 3 saved sessions.\n");
    EXPECT_EQ(got.exit_code, 0);

    EXPECT_FALSE(fs::exists(root / old_id));
    EXPECT_FALSE(fs::exists(root / upper_id));
    EXPECT_FALSE(fs::exists(root / (leftover_id + ".brelk-code-deleting")));
    EXPECT_FALSE(fs::exists(root / (old_id + ".brelk-code-deleting")));
    EXPECT_TRUE(fs::exists(root / fresh_id / "session.json"));
    EXPECT_TRUE(fs::exists(archived / "session.json"));
    EXPECT_TRUE(fs::exists(in_use / "scratch" / "messages.json"));
    EXPECT_TRUE(fs::exists(root / short_id));
    EXPECT_TRUE(fs::exists(root / ".brelk-code-deleting"));
    EXPECT_TRUE(fs::is_regular_file(root / std::string(32, '9')));
    EXPECT_TRUE(fs::is_symlink(root / std::string(32, '7')));
    EXPECT_TRUE(fs::exists(outside / "scratch" / "messages.json"));

    // Released, the in-use session goes on the next run: one session.
    held->release();
    const auto again = run_clean(data, root, {});
    EXPECT_EQ(again.out, "Removed 1 saved session.\n");
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_FALSE(fs::exists(in_use));
}

TEST(CleanCommand, AgeCountsTheNewestOfMessagesAndEvents) {
    CleanTempDir temp;
    const fs::path root = temp.path() / "sessions";
    const auto dir = make_session(root, std::string(32, 'a'), kOld);
    // A recent event keeps the session.
    fs::last_write_time(dir / "events.jsonl", fs::file_time_type::clock::now());
    auto got = run_clean(temp.path() / "data", root, {"--older-than", "30"});
    EXPECT_EQ(got.out, "Removed 0 saved sessions.\n");
    EXPECT_TRUE(fs::exists(dir));
    // Ten days old is older than 5 days, not older than 30.
    set_age(dir, std::chrono::hours(24 * 10));
    got = run_clean(temp.path() / "data", root, {"--older-than", "30"});
    EXPECT_EQ(got.out, "Removed 0 saved sessions.\n");
    got = run_clean(temp.path() / "data", root, {"--older-than=5"});
    EXPECT_EQ(got.out, "Removed 1 saved session.\n");
    EXPECT_FALSE(fs::exists(dir));
}

TEST(CleanCommand, RefusalsAndEmptyRoots) {
    CleanTempDir temp;
    const fs::path data = temp.path() / "data";
    for (const std::string days : {"0", "-5"}) {
        const auto got = run_clean(data, temp.path() / "sessions", {"--older-than=" + days});
        EXPECT_EQ(got.exit_code, 2) << days;
        EXPECT_EQ(got.err, "--older-than requires a positive number of days.\n");
        EXPECT_EQ(got.out, "");
    }

    const auto missing = run_clean(data, temp.path() / "missing", {});
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(missing.out, "Removed 0 saved sessions.\n");
    EXPECT_EQ(missing.err, "");

    const fs::path real = temp.path() / "real";
    make_session(real, std::string(32, 'a'), kOld);
    fs::create_directory_symlink(real, temp.path() / "linked");
    const auto linked = run_clean(data, temp.path() / "linked", {});
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_EQ(linked.err, "Session store is a link: " + (temp.path() / "linked").string() + "\n");
    EXPECT_EQ(linked.out, "Removed 0 saved sessions.\n");
    EXPECT_TRUE(fs::exists(real / std::string(32, 'a') / "session.json"));
}

}  // namespace
