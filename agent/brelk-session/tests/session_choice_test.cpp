/*
 * Checks how a session folder is chosen from the resume and continue options, and a few small
 * helpers: usage totals, the subagent depth line, the cache key and the user message. The folder
 * tests build a sessions root in a temporary directory, with saved() writing transcripts of a
 * chosen age and error_of() reducing a refusal to its text. The other tests work on values in
 * memory and pass in any time they need, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "brelk/session/session_files.hpp"
#include "brelk/session/session_handle.hpp"
#include "brelk/session/skills.hpp"
#include "brelk/session/transcript.hpp"
#include "temp_dir.hpp"

namespace brelk::session {
namespace {

namespace fs = std::filesystem;
using session_files::resolve_saved_session;

fs::path saved(const fs::path& root, const std::string& id, fs::file_time_type when) {
    const fs::path dir = root / id;
    fs::create_directories(dir / "scratch");
    std::ofstream(dir / "scratch" / "messages.json") << "[]";
    // Set after the temporary stream has closed the file; a later write would replace the chosen
    // time with the current one.
    fs::last_write_time(dir / "scratch" / "messages.json", when);
    return dir;
}

// Gives "ok" on success, so that an unexpected success shows up as a text mismatch. Every refusal
// must also be marked as invalid input.
std::string error_of(const fs::path& root, std::optional<std::string> resume, bool cont) {
    auto got = resolve_saved_session(root, resume, cont);
    if (got) return "ok";
    EXPECT_TRUE(got.error().invalid_input);
    return got.error().message;
}

TEST(ResolveSavedSession, RefusalsCarryTheirTexts) {
    testing::TempDir temp;
    const fs::path root = temp / "sessions";
    EXPECT_EQ(error_of(root, std::string(32, 'a'), true), "Choose either --resume or --continue.");
    // One character short, the right length with a letter outside hex, and one too long. The root
    // does not exist yet, so the form of the id is judged without it.
    for (const std::string& bad :
         {std::string(31, 'a'), std::string(31, 'a') + "g", std::string(33, 'a')}) {
        EXPECT_EQ(error_of(root, bad, false),
                  "--resume requires the 32-character session ID printed on stderr.");
    }
    EXPECT_EQ(error_of(root, std::string(32, 'b'), false),
              "No saved transcript for session " + std::string(32, 'b') + ".");
    EXPECT_EQ(error_of(root, std::nullopt, true), "No saved session to continue.");
    fs::create_directories(root);
    // An empty root gives the same text as a missing one.
    EXPECT_EQ(error_of(root, std::nullopt, true), "No saved session to continue.");
    // A folder as messages.json is no transcript.
    fs::create_directories(root / std::string(32, 'c') / "scratch" / "messages.json");
    EXPECT_EQ(error_of(root, std::string(32, 'c'), false),
              "No saved transcript for session " + std::string(32, 'c') + ".");
}

TEST(ResolveSavedSession, ResumeKeepsTheIdAsGiven) {
    testing::TempDir temp;
    const fs::path root = temp / "sessions";
    // Six letters and 26 zeros make the 32 characters. Upper case is accepted, and the folder name
    // must not be turned into lower case.
    const std::string upper = "ABCDEF" + std::string(26, '0');
    saved(root, upper, fs::file_time_type::clock::now());
    auto got = resolve_saved_session(root, upper, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dir, root / upper);
    EXPECT_TRUE(got->resumed);
}

TEST(ResolveSavedSession, ContinueTakesTheNewestThenTheSmallerPath) {
    testing::TempDir temp;
    const fs::path root = temp / "sessions";
    // Read once, so that the two sessions dated one hour back tie exactly and only the path can
    // decide between them.
    const auto now = fs::file_time_type::clock::now();
    saved(root, std::string(32, 'a'), now - std::chrono::hours(2));
    saved(root, std::string(32, 'c'), now - std::chrono::hours(1));
    saved(root, std::string(32, 'b'), now - std::chrono::hours(1));
    // Newer than the real sessions, but its name is no session id, so it must not win.
    saved(root, "not-a-session", now);
    fs::create_directories(temp / "elsewhere");
    saved(temp / "elsewhere", std::string(32, 'd'), now);
    // The link has a valid id and leads to a transcript dated now; it would be chosen if links
    // counted as sessions.
    fs::create_directory_symlink(temp / "elsewhere" / std::string(32, 'd'),
                                 root / std::string(32, 'd'));
    auto got = resolve_saved_session(root, std::nullopt, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dir, root / std::string(32, 'b'));
    EXPECT_TRUE(got->resumed);
}

TEST(ResolveSavedSession, NewSessionFolderIsNotCreated) {
    testing::TempDir temp;
    auto got = resolve_saved_session(temp.path(), std::nullopt, false);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->resumed);
    EXPECT_EQ(got->dir.parent_path(), temp.path());
    EXPECT_TRUE(session_files::is_session_id(got->dir.filename().string()));
    // Choosing a new session only names its folder; the caller gets a path with nothing on disk
    // yet.
    EXPECT_FALSE(fs::exists(got->dir));
    EXPECT_EQ(session_files::scratch_dir(got->dir), got->dir / "scratch");
}

TEST(MeterTotals, CountsCacheHitsAndActiveTime) {
    meter::Meter m;
    const auto t0 = meter::Meter::Clock::now();
    m.start_period(t0);
    m.add_usage(
        {.input_tokens = 10, .cached_input_tokens = 4, .output_tokens = 2, .cost_usd = 0.5});
    // The missing output count and the missing cost each clear their own completeness flag, while
    // the known values still add up: 10 + 5 input tokens, 2 output tokens. Zero cached tokens is
    // no cache hit, so one of the two calls counts.
    m.add_usage({.input_tokens = 5, .cached_input_tokens = 0, .output_tokens = std::nullopt});
    // The period is still open, so its time runs up to the moment passed in: three seconds after
    // t0.
    const auto totals = m.totals(t0 + std::chrono::seconds(3));
    EXPECT_EQ(totals.calls, 2u);
    EXPECT_EQ(totals.cache_hit_calls, 1u);
    EXPECT_EQ(totals.input_tokens, 15);
    EXPECT_EQ(totals.cached_input_tokens, 4);
    EXPECT_EQ(totals.output_tokens, 2);
    EXPECT_FALSE(totals.tokens_complete);
    EXPECT_FALSE(totals.cost_complete);
    EXPECT_EQ(totals.active, std::chrono::seconds(3));
}

}  // namespace
}  // namespace brelk::session

namespace brelk::session {
namespace {

TEST(SubagentDepth, CountsOnlyPositiveWellFormedLines) {
    struct Case {
        std::string text;
        bool want;
    };
    // The line may stand between others with CRLF ends, and a plus sign is allowed. Zero, a
    // negative number, missing digits, a missing full stop, a space before it and a number too
    // large are all refused.
    const std::vector<Case> cases = {
        {"Subagent depth: 1.", true},   {"intro\r\nSubagent depth: +3.\r\nmore", true},
        {"Subagent depth: 0.", false},  {"Subagent depth: -2.", false},
        {"Subagent depth: .", false},   {"Subagent depth: +.", false},
        {"Subagent depth: 2", false},   {"Subagent depth: 99999999999.", false},
        {"Subagent depth: 1 .", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(skills::parse_subagent_depth(c.text), c.want) << c.text;
}

TEST(SmallReaders, CacheKeyAndUserMessage) {
    EXPECT_EQ(session_files::read_cache_key(nlohmann::json{{"cacheKey", "abc"}}), "abc");
    // A key of the wrong type reads as absent instead of throwing.
    EXPECT_EQ(session_files::read_cache_key(nlohmann::json{{"cacheKey", 5}}), std::nullopt);
    EXPECT_EQ(session_files::read_cache_key(nlohmann::json::object()), std::nullopt);
    // The content comes before the role because nlohmann::json sorts object keys by default.
    EXPECT_EQ(transcript::user_message_json("hi").dump(), R"({"content":"hi","role":"user"})");
}

}  // namespace
}  // namespace brelk::session
