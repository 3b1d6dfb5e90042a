#pragma once

// Replays a fuzz corpus and fuzzer-like mutations of it inside ordinary tests.
//
//     const auto pool = read_corpus(BRELK_FLOW_FUZZ_CORPUS);
//     std::mt19937 rng(45);
//     check(mutate(pool[0], pool, pieces, rng));

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelk::test_support {

// The texts of the corpus folder's files, in name order.
inline std::vector<std::string> read_corpus(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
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

// One to four mutations in the manner of a fuzzer: bit flips, inserts of syntax `pieces`,
// cuts, splices from the `pool`, and truncation.
inline std::string mutate(std::string text, const std::vector<std::string>& pool,
                          const std::vector<std::string>& pieces, std::mt19937& rng) {
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps; ++s) {
        const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
        switch (pick(5)) {
            case 0:
                if (!text.empty())
                    text[std::min(at, text.size() - 1)] ^= static_cast<char>(1 << pick(8));
                break;
            case 1:
                text.insert(at, pieces[pick(pieces.size())]);
                break;
            case 2:
                text.erase(at, pick(16));
                break;
            case 3: {
                const std::string& other = pool[pick(pool.size())];
                const std::size_t from = other.empty() ? 0 : pick(other.size());
                text.insert(at, other.substr(from, pick(64)));
                break;
            }
            default:
                text.resize(at);
                break;
        }
    }
    return text;
}

// Each text of the corpus folder, then `rounds` mutations of them in turn, through `check`
// (a fuzz target's property); the same seed gives the same texts.
template <class Check>
void replay_corpus(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                   int rounds, std::uint32_t seed, Check check) {
    const auto pool = read_corpus(folder);
    if (pool.empty()) throw std::runtime_error("empty fuzz corpus: " + folder.string());
    for (const auto& text : pool) check(text);
    std::mt19937 rng(seed);
    for (int i = 0; i < rounds; ++i)
        check(mutate(pool[static_cast<std::size_t>(i) % pool.size()], pool, pieces, rng));
}

}  // namespace brelk::test_support
