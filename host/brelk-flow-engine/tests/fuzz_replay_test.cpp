#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "read_flow_check.hpp"

namespace brelk::flow {
namespace {

std::vector<std::string> seeds() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(BRELK_FLOW_FUZZ_CORPUS)) files.push_back(entry.path());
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
        "[", "]", "{", "}", ",", ":", "- ", "\n", "  ", "\t", "\"", "'", "\\", "\\u00", "&a ", "*a", "!!int ", "? ",
        "---\n", "...\n", "|\n", ">-\n", "#", "~", "null", "\xEF\xBB\xBF", "\xff", "\x00", "1e400", "-0", "2147483648",
        "ui: {x: inf}", "capacity: +5", "id: var", "typeId: trigger.timer", "\"nodes\": null", "[[[[[[[[", "{\"a\":"};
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

TEST(ReadFlowFuzzReplay, CorpusAndMutationsGiveADocumentOrAMessage) {
    const auto pool = seeds();
    ASSERT_FALSE(pool.empty());
    for (const auto& text : pool) fuzz::check_read_flow(text);
    std::mt19937 rng(45);
    for (int i = 0; i < 20000; ++i) {
        const std::string& seed = pool[static_cast<std::size_t>(i) % pool.size()];
        fuzz::check_read_flow(mutate(seed, pool, rng));
    }
}

TEST(ReadFlowFuzzReplay, RandomBytesAndDeepTexts) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 200)(rng), '\0');
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        if (i % 2 == 0 && !text.empty()) text[0] = '{';
        fuzz::check_read_flow(text);
    }
    for (std::string_view unit : {"[", "{", "{a: ", "- ", "{\"a\": [", "? "}) {
        std::string deep;
        while (deep.size() < 1'048'000) deep += unit;
        fuzz::check_read_flow(deep);
        fuzz::check_read_flow("{" + deep);
    }
}

}  // namespace
}  // namespace brelk::flow
