#pragma once

// The keys and English texts of the host's message data file, in its order:
// what the desktop's texts are checked against.

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace brelk::desktop::test_data {

inline std::vector<std::pair<std::string, std::string>> english_rows() {
    std::vector<std::pair<std::string, std::string>> rows;
    std::ifstream file(BRELK_TOV_TEXTS_TSV, std::ios::binary);
    bool header = true;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.starts_with('#') || std::exchange(header, false)) continue;
        const auto tab = line.find('\t');
        rows.emplace_back(line.substr(0, tab),
                          line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    return rows;
}

}  // namespace brelk::desktop::test_data
