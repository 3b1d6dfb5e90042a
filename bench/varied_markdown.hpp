#pragma once

// Markdown as a model writes a long reply, for the benches that feed one to the agent or the
// window.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

namespace brelk::bench {

// About 90 bytes a line of ordinary Markdown that changes from block to block as a model writes
// it: headings, paragraphs over wrapped lines, nested lists, fenced code of several lengths,
// tables of several sizes, quotes and links. The same for the same seed.
inline std::string varied_markdown(std::size_t bytes, unsigned seed = 169) {
    std::mt19937 random(seed);
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    static const char* const words[] = {
        "reader", "stops",  "blank",  "line",    "tests",  "expect", "buffer", "options", "writer",
        "parser", "module", "config", "returns", "change", "build",  "passes", "suite",   "flags"};
    const auto word = [&] { return std::string(words[pick(0, std::size(words) - 1)]); };
    const auto sentence = [&] {
        std::string out = "The";
        for (int i = pick(6, 16); i > 0; --i) {
            const int kind = pick(0, 19);
            out += ' ';
            if (kind == 0)
                out += "`" + word() + "()`";
            else if (kind == 1)
                out += "**" + word() + "**";
            else if (kind == 2)
                out += "[" + word() + "](https://example.org/" + std::to_string(pick(0, 999)) + ")";
            else if (kind == 3)
                out += "src/module" + std::to_string(pick(0, 99)) + "/reader.cpp";
            else
                out += word();
        }
        return out + ".";
    };
    std::string out = "# Part 0\n\n";
    for (int part = 1; out.size() < bytes; ++part) {
        const int kind = pick(0, 99);
        if (kind < 6) {
            out += std::string(static_cast<std::size_t>(pick(2, 4)), '#') + " Part " +
                   std::to_string(part) + "\n\n";
        } else if (kind < 45) {
            for (int i = pick(3, 8); i > 0; --i) out += sentence() + "\n";
            out += "\n";
        } else if (kind < 65) {
            for (int i = pick(3, 9); i > 0; --i) {
                out += "- " + sentence() + "\n";
                if (pick(0, 9) < 3) out += "    - " + sentence() + "\n";
            }
            out += "\n";
        } else if (kind < 82) {
            out += "```cpp\n";
            for (int i = pick(3, 30); i > 0; --i)
                out += std::string(static_cast<std::size_t>(pick(0, 3) * 4), ' ') + "value_" +
                       std::to_string(i) + " = read_" + word() + "(buffer, offset + " +
                       std::to_string(pick(0, 4095)) + ", options." + word() + ");  // " + word() +
                       " " + word() + "\n";
            out += "```\n\n";
        } else if (kind < 94) {
            const int columns = pick(3, 6);
            std::string rule = "|";
            out += "|";
            for (int c = 0; c < columns; ++c) {
                out += " " + word() + " |";
                rule += "---|";
            }
            out += "\n" + rule + "\n";
            for (int r = pick(2, 12); r > 0; --r) {
                out += "|";
                for (int c = 0; c < columns; ++c)
                    out +=
                        " `" + word() + "` " + std::to_string(pick(0, 9999)) + " " + word() + " |";
                out += "\n";
            }
            out += "\n";
        } else {
            out += "> " + sentence() + "\n> " + sentence() + "\n\n";
        }
    }
    return out;
}

}  // namespace brelk::bench
