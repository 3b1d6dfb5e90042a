#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "parse_script_check.hpp"

namespace brelk::uia {
namespace {

std::vector<std::string> seeds() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(BRELK_UIA_FUZZ_CORPUS)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> texts;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        texts.push_back(out.str());
    }
    return texts;
}

// Mutations in the manner of a fuzzer: flips, inserts of syntax pieces, cuts and splices.
std::string mutate(std::string text, const std::vector<std::string>& pool, std::mt19937& rng) {
    static const std::vector<std::string> pieces{
        "[", "]", "{", "}", ",", ":", "- ", "\n", "  ", "\t", "\"", "'", "\\", "&a ", "*a", "!!str ", "? ", "---\n",
        "...\n", "|\n", ">-\n", "#", "~", "null", "${", "\\${", "}", "${x}", "${1}", "\xEF\xBB\xBF", "\xff",
        std::string(1, '\0'), "2147483648", "-1", "selector: ", "{id: }", "index: -0", "[[[[[[[[", "steps:", "vars:"};
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps; ++s) {
        const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(5)) {
            case 0:
                if (!text.empty()) text[std::min(at, text.size() - 1)] ^= static_cast<char>(1 << pick(8));
                break;
            case 1: text.insert(at, pieces[pick(pieces.size())]); break;
            case 2: text.erase(at, pick(16)); break;
            case 3: {
                const std::string& other = pool[pick(pool.size())];
                const std::size_t from = other.empty() ? 0 : pick(other.size());
                text.insert(at, other.substr(from, pick(64)));
                break;
            }
            default: text.resize(at); break;
        }
    }
    return text;
}

TEST(ParseScriptFuzzReplay, CorpusAndMutationsGiveStepsOrErrors) {
    const auto pool = seeds();
    ASSERT_FALSE(pool.empty());
    for (const auto& text : pool) {
        fuzz::check_parse_script(text);
        if (text.find("&a") == std::string::npos) {
            EXPECT_TRUE(parser::parse_script(text).errors.empty()) << parser::format_errors(parser::parse_script(text).errors);
        }
    }
    std::mt19937 rng(50);
    for (int i = 0; i < 3000; ++i) fuzz::check_parse_script(mutate(pool[i % pool.size()], pool, rng));
}

// Malformed texts each give one error on the line where the trouble starts.
TEST(ParseScriptFuzzReplay, MalformedScriptsGiveAnErrorWithALine) {
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"- type: \"open\n", 2},
        {"- [\n", 2},
        {"- click: {x: 1\n", 2},
        {"-\ttype: x\n", 1},
        {"steps:\n  - a: b\n c: d\n", 3},
        {std::string("- type: a\xff\n"), 1},
        {"- " + std::string(200, '{'), 1},
        {"key: [1, 2\nsteps: []\n", 2},
        {"- type: x\n...\n- click\n", 3},
    };
    for (const auto& [text, line] : cases) {
        const auto parsed = parser::parse_script(text);
        ASSERT_EQ(parsed.errors.size(), 1u) << text << " -> " << parser::format_errors(parsed.errors);
        EXPECT_EQ(parsed.errors[0].line, line) << text << " -> " << parsed.errors[0].message;
        EXPECT_TRUE(parsed.errors[0].message.starts_with("invalid YAML: ") ||
                    parsed.errors[0].message.starts_with("multiple YAML"))
            << parsed.errors[0].message;
        EXPECT_TRUE(parsed.steps.empty());
    }
}

}  // namespace
}  // namespace brelk::uia
