// The test probe brelk-tov-json: `text`, `texts`, `round-status` and `language`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "brelk/platform/process.hpp"
#include "tov_texts_data.hpp"

namespace brelk::desktop {
namespace {

using test_data::english_rows;

platform::CompletedProcess run_probe(std::vector<std::string> arguments) {
    platform::SpawnOptions options;
    options.program = BRELK_TOV_JSON_PROBE;
    options.arguments = std::move(arguments);
    auto done = platform::run_process(std::move(options), "", std::chrono::seconds(60));
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return done.value_or(platform::CompletedProcess{});
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(DesktopTovTextProbe, TextsListsTheKeysAndEnglishTextsOfTheDataFile) {
    std::string expected;
    for (const auto& [key, text] : english_rows()) expected += key + "\t" + text + "\n";
    ASSERT_FALSE(expected.empty());
    const auto texts = run_probe({"texts"});
    EXPECT_EQ(texts.exit_code, 0) << texts.err;
    EXPECT_EQ(texts.out, expected);
}

TEST(DesktopTovTextProbe, TextRoundStatusAndLanguage) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"text", "AgentExited"}, "The agent process exited. \n"},
        {{"text", "TokenQuota"}, "tokens: {0:N0} of {1:N0}\n"},
        {{"round-status", "max_tokens"}, "Context limit reached\n"},
        {{"round-status", "MAX_TOKENS"}, "Unknown status\n"},
        {{"round-status"}, "Unknown status\n"},
        {{"language", "PT-br"}, "pt-BR\n"},
        {{"language", "zh-hans"}, "zh-Hans\n"},
        {{"language", "de-DE"}, "en\n"},
        {{"language"}, "en\n"},
    };
    for (const auto& [arguments, out] : cases) {
        const auto run = run_probe(arguments);
        EXPECT_EQ(run.exit_code, 0) << arguments[0] << run.err;
        EXPECT_EQ(run.out, out) << arguments[0];
    }
    const auto missing = run_probe({"text", "cancelled"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Missing TOV string: cancelled\n");
    EXPECT_EQ(run_probe({"text"}).exit_code, 2);
    EXPECT_EQ(run_probe({"texts", "en"}).exit_code, 2);
    EXPECT_EQ(run_probe({"language", "en", "de"}).exit_code, 2);
}

// The desktop takes its texts from the host's table: no source under desktop/
// holds a copy of it. Tests may quote the texts they expect.
TEST(DesktopTovTextProbe, NoCopyOfTheTableUnderTheDesktop) {
    std::vector<std::string> long_texts;
    for (const auto& row : english_rows()) {
        if (row.second.size() >= 40) long_texts.push_back(row.second);
    }
    ASSERT_GT(long_texts.size(), 100u);
    const std::filesystem::path desktop = BRELK_DESKTOP_SOURCE_DIR;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(desktop)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = entry.path().lexically_relative(desktop);
        if (std::ranges::find(relative, std::filesystem::path("tests")) != relative.end()) continue;
        const auto content = read_file(entry.path());
        const auto copied = std::ranges::count_if(long_texts, [&](const std::string& text) {
            return content.find(text) != std::string::npos;
        });
        EXPECT_LT(copied, 5) << entry.path();
    }
}

}  // namespace
}  // namespace brelk::desktop
