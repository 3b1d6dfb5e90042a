#include <gtest/gtest.h>

#include <random>

#include "parse_all.hpp"

namespace brelk::git {
namespace {

// Seeds of each output kind, cut, spliced and sprinkled with the bytes the parsers
// branch on; the parsers must survive every one.
TEST(ParserFuzzReplay, MutatedOutputsNeverCrash) {
    const std::vector<std::string> seeds{
        "# branch.head main\n# branch.ab +3 -0\n1 .M N... 100644 100644 100644 a b my file.txt\n2 "
        "R. N... 1 2 3 a b "
        "R100 new\told\nu UU N... 1 2 3 4 a b c f\n? \"x\\303\\251\"\n",
        "worktree /r\nHEAD abc\nbranch refs/heads/main\n\nworktree "
        "/r/.worktrees/x\ndetached\nlocked why\nbare\n",
        "3\t1\ta.cpp\n-\t-\timg.png\n",
        "main\tabc\t2026-01-02T03:04:05+02:00\tsubject\n",
        "diff --git \"a/x\\303\" \"b/x\\303\"\nnew file mode 100644\n--- /dev/null\n+++ b/x\n@@ "
        "-0,0 +1 @@\n+a\n"
        "diff --git a/b b/c\nrename to c\nBinary files a and b differ\nGIT binary patch\n",
        "tree\n100644 a 1\tx.txt\n\nchanged in both\n  our 100644 bbb f.txt\n+<<<<<<< .our\n",
        std::string("build/\0.worktrees/\0x\0", 22),
    };
    const std::vector<std::string> pieces{"\n",
                                          "\t",
                                          " ",
                                          "\"",
                                          "\\",
                                          "\\3",
                                          "\\477",
                                          "@@ ",
                                          "+",
                                          "-",
                                          "\r",
                                          "/",
                                          std::string(1, '\0'),
                                          "\xff",
                                          "\xc3",
                                          "diff --git ",
                                          "# branch.ab ",
                                          "1 ",
                                          "2 ",
                                          "u ",
                                          "? ",
                                          "worktree ",
                                          "rename to ",
                                          "--- ",
                                          "+++ "};
    std::mt19937 rng(38);
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        for (int step = 0, steps = 1 + static_cast<int>(pick(6)); step < steps; ++step) {
            const std::size_t at = pick(text.size() + 1);
            switch (pick(4)) {
                case 0:
                    text.insert(at, pieces[pick(pieces.size())]);
                    break;
                case 1:
                    text.erase(at, pick(8));
                    break;
                case 2:
                    text = text.substr(0, at) + seeds[pick(seeds.size())].substr(pick(20));
                    break;
                default:
                    if (!text.empty())
                        text[std::min(at, text.size() - 1)] = static_cast<char>(pick(256));
            }
        }
        fuzz::parse_all(text);
    }
    fuzz::parse_all("");
    fuzz::parse_all(std::string(100'000, '\\'));
    SUCCEED();
}

}  // namespace
}  // namespace brelk::git
