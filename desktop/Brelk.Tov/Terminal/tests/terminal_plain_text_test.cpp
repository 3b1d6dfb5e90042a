// Plain text written into the cells without libvterm: the same bytes through the fast screen
// and through libvterm alone give the same cells, cursor, scrollback and answers, however
// the bytes are cut into pieces and whatever comes between the runs of text. Also the resize
// that used to make libvterm overrun its line table after a scroll region.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "terminal_screen.hpp"

namespace brelk::desktop {
namespace {

struct ResizeTo {
    int Rows;
    int Columns;
};
using PlainStep = std::variant<std::string, ResizeTo>;

// A fast screen and a libvterm-only one fed alike, with the answers each sent.
struct ScreenPair {
    ScreenPair(int rows, int columns, std::size_t scrollback)
        : fast(rows, columns, scrollback, TerminalParsing::Fast),
          reference(rows, columns, scrollback, TerminalParsing::LibvtermOnly) {
        fast.SetOutput([this](std::string_view bytes) { fast_sent += bytes; });
        reference.SetOutput([this](std::string_view bytes) { reference_sent += bytes; });
    }

    void Feed(std::string_view bytes, std::size_t piece) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            fast.Feed(bytes.substr(at, piece));
            reference.Feed(bytes.substr(at, piece));
        }
    }
    void Resize(int rows, int columns) {
        fast.Resize(rows, columns);
        reference.Resize(rows, columns);
    }

    // The first difference, described; empty when the two agree.
    std::string Difference() const {
        const auto describe = [](const TerminalCell& cell) {
            return "U+" + std::to_string(static_cast<std::uint32_t>(cell.Char)) + " w" +
                   std::to_string(cell.Width) + " fg " + std::to_string(cell.Foreground) + " bg " +
                   std::to_string(cell.Background) + (cell.Bold ? " bold" : "") +
                   (cell.Protected ? " protected" : "");
        };
        if (fast.Rows() != reference.Rows() || fast.Columns() != reference.Columns()) return "size";
        if (fast.TotalLines() != reference.TotalLines()) return "line count";
        if (fast.FirstLineNumber() != reference.FirstLineNumber()) return "first line number";
        for (std::size_t line = 0; line < fast.TotalLines(); ++line)
            for (int column = 0; column < fast.Columns(); ++column) {
                const TerminalCell a = fast.CellAt(line, column);
                const TerminalCell b = reference.CellAt(line, column);
                if (!(a == b))
                    return "line " + std::to_string(line) + " column " + std::to_string(column) +
                           ": " + describe(a) + " instead of " + describe(b) +
                           "\nfast:      " + fast.LineText(line) +
                           "\nreference: " + reference.LineText(line);
            }
        if (fast.CursorRow() != reference.CursorRow() ||
            fast.CursorColumn() != reference.CursorColumn())
            return "cursor at " + std::to_string(fast.CursorRow()) + "," +
                   std::to_string(fast.CursorColumn()) + " instead of " +
                   std::to_string(reference.CursorRow()) + "," +
                   std::to_string(reference.CursorColumn());
        if (fast.CursorVisible() != reference.CursorVisible()) return "cursor visibility";
        if (fast.AltScreen() != reference.AltScreen()) return "alternate screen";
        if (fast.Title() != reference.Title()) return "title";
        if (fast_sent != reference_sent)
            return "answers: " + fast_sent + " instead of " + reference_sent;
        return {};
    }

    TerminalScreen fast;
    TerminalScreen reference;
    std::string fast_sent;
    std::string reference_sent;
};

struct PlainCase {
    const char* name;
    int rows;
    int columns;
    std::vector<PlainStep> steps;
};

const std::string kLong = "The quick brown fox jumps over the lazy dog";

// The numbers from `first` to `last`, each followed by `end`.
std::string Numbered(int first, int last, std::string_view end) {
    std::string out;
    for (int n = first; n <= last; ++n) out += std::to_string(n) + std::string(end);
    return out;
}

TEST(TerminalPlainText, WritesTheSameCellsAsLibvterm) {
    const std::vector<PlainCase> cases = {
        {"lines into the scrollback",
         4,
         20,
         {std::string("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n") + kLong + "\r\n"}},
        {"wrapping at the last column",
         3,
         10,
         {std::string("0123456789\r\nabcdefghij") + "klm\r\n" + kLong + "\r\n0123456789" +
          "\x1b[1;5Hxyz"}},
        {"a line exactly as wide, then a line feed",
         3,
         10,
         {std::string("0123456789\n0123456789\r\nz")}},
        {"no wrap when autowrap is off",
         3,
         10,
         {std::string("\x1b[?7l") + kLong + "\x1b[?7h\r\n" + kLong}},
        {"wide characters and their halves",
         3,
         12,
         {std::string(
             "ab\xe4\xb8\xad"
             "cd\xe4\xb8\xad\xe4\xb8\xad\r\x1b[3Cx\x1b[1;7Hyz\r\n\xe4\xb8\xad\xe4\xb8\xad\rq")}},
        {"a wide character at the last column",
         3,
         5,
         {std::string("abcd\xe4\xb8\xad"
                      "ef")}},
        {"combining marks after plain text",
         3,
         20,
         {std::string("cafe\xcc\x81 ab\x1b[31m\xcc\x81 ab\x1b[D\x1b[C\xcc\x81\r\n"),
          std::string("abc\r\x1b[3C\xcc\x81 x\x1b[5C\xcc\x81\r\nxy\rabc\x1b[1Cd\x1b[2D\xcc\x81")}},
        {"a combining mark in the next piece",
         2,
         20,
         {std::string("ab"), std::string("\xcc"), std::string("\x81z")}},
        {"lines ended at the bottom, then a mark or a repeat that reaches back",
         3,
         12,
         {std::string("one\r\ntwo\r\nthree\r\nfour\r\nabc\r\n\x1b[3C\xcc\x81x\r\nxyz\r\n\r\n\x1b["
                      "3C\x1b[2b"),
          std::string("\x1b[31mred\x1b[0m\r\nnext\r\n\x1b[4b\r\n\x1b[2;3r\x1b[3;"
                      "1Hin\r\nregion\r\n\x1b[1;2r\x1b[3;1Hbelow\r\nit\r\n"
                      "\x1b[r\x1b[3;1Hq\r\nw\r\n")}},
        {"scroll regions",
         6,
         20,
         {std::string("a\r\nb\r\nc\r\nd\r\ne\r\nf\x1b[2;4r\x1b[4;1Hone\ntwo\nthree\x1bM\x1bMup\x1b["
                      "L\x1b[2Mx\x1b[r"),
          std::string("\x1b[6;1H") + kLong + "\r\n" + kLong}},
        {"alternate screen",
         4,
         20,
         {std::string(
             "main\r\ntext\x1b[?1049h\x1b[Halt\r\nscreen\r\n\r\n\r\n\r\nend\x1b[?1049lback")}},
        {"cursor moves, tabs and backspaces",
         4,
         30,
         {std::string("a\tb\tc\x08\x08XY\x1b[2;5Hmid\x1b[3Gq\x1b[Bw\x1b[2Ae\x1b[10Cr\x1b[3Dt\r\x1b["
                      "K\x1b[1J"),
          std::string("abc\x1b[6n def\x1b[6n")}},
        {"colours and attributes",
         3,
         40,
         {std::string("\x1b[31mred\x1b[1mbold\x1b[22;34mblue\x1b[38;5;202mo\x1b[48;2;1;2;3mt\x1b["
                      "7mrev\x1b[27;39;49m plain"),
          std::string("\x1b[1;31mhi\x1b[0m\x1b[4;9;3mline\x1b[m\x1b[38:2::9:8:7mc\x1b[0m\x1b["
                      "44m\x1b[K\r\n")}},
        {"line drawing character sets",
         4,
         20,
         {std::string("\x1b(0lqqk\x1b(B ok\r\n\x1b)0\x0eqqx\x0f"
                      "abc\r\n"),
          std::string("\x1b(0\x1b"
                      "7\x1b(Bxy\x1b"
                      "8qq\x1b(Bqq\r\n\x1b"
                      "7\x1b(0\x1b"
                      "8qq\x1b[smm\x1b(0\x1b[uqq")}},
        {"insert mode",
         3,
         20,
         {std::string("abcdef\r\x1b[4hXY\x1b[4lZ\r\n0123\x1b[4;20h\r") + "ins\x1b[4l\x1b[20l"}},
        {"protected cells",
         3,
         20,
         {std::string("\x1b[1\"qkeep\x1b[0\"q go\x1b[1;1H\x1b[?2Kz\x1b[2\"qw\x1b"
                      "c after reset")}},
        {"double-width lines",
         4,
         20,
         {std::string("\x1b#6wide\r\nnarrow\x1b#3top\r\n\x1b#5single")}},
        {"left and right margins",
         4,
         20,
         {std::string("\x1b[?69h\x1b[3;8s\x1b[1;3Habcdefghijkl\x1b[s\x1b[?69l\x1b[4;1Hplain")}},
        {"repeated characters", 2, 20, {std::string("ab\x1b[3b \x1b[31mx\x1b[2b")}},
        {"titles and strings",
         3,
         30,
         {std::string("\x1b]0;title\x07text\x1b]2;t\x1b\\more\x1bPq\x07"
                      "dcs\x1b]8;;x\rstill\x1b\\done")}},
        {"escapes and control sequences cut by other bytes",
         3,
         30,
         {std::string("\x1b\rab\x1b[1\rcd\x1b\x7f"
                      "ef\x1b[1\x18gh\x1b]0;x\x1ai\x1b[12\x1b[mjk\x1b \x1b(") +
          "Bl"}},
        {"broken UTF-8",
         3,
         20,
         {std::string("\xc3"), std::string("a"), std::string("\xe4\xb8"), std::string("\x1b[m"),
          std::string("b\xff"
                      "c")}},
        {"single and locking shifts",
         3,
         20,
         {std::string("\x1bNab\x1bOcd\x1bnef\x1b"
                      "cgh")}},
        {"resizes between text",
         5,
         20,
         {std::string("first line\r\nsecond\r\nthird line here"), ResizeTo{3, 8},
          std::string(" more\r\nnext"), ResizeTo{6, 30}, std::string("\x1b[5;10Hlast") + kLong,
          ResizeTo{2, 5}, std::string("ok")}},
        {"more short lines than the screen and the scrollback keep",
         4,
         20,
         {Numbered(1, 60, "\r\n") + "\r\n" + std::string(19, 'w') + "\r\n" +
              Numbered(61, 90, "\r\n") + std::string(20, 'x') + "\r\n" + Numbered(91, 140, "\r\n") +
              "\xcc\x81" + "\x1b[2b",
          Numbered(141, 200, "\r\n") + "\x1b[31m" + Numbered(201, 260, "\r\n") + "end"}},
        {"more short lines than are kept, on a coloured background and in reverse video",
         4,
         20,
         {"\x1b[44m" + Numbered(1, 60, "\r\n") + "\x1b[7m" + Numbered(61, 120, "\r\n") + "\x1b[m" +
              Numbered(121, 180, "\r\n") + "tail",
          "\x1b[1;33;41m" + Numbered(181, 240, "\r\n")}},
        {"more short lines than are kept on a screen of one row",
         1,
         12,
         {Numbered(1, 50, "\r\n") + "x\x1b[2b", "\x1b[42m" + Numbered(51, 90, "\r\n")}},
        {"blank lines after the last character written",
         3,
         10,
         {Numbered(1, 5, "\r\n") + "last\r\n" +
          [] {
              std::string blank;
              for (int i = 0; i < 40; ++i) blank += "\r\n";
              return blank;
          }() +
          "\x1b[3b\xcc\x81"}},
        {"a resize in the middle of a sequence",
         3,
         20,
         {std::string("ab\x1b[3"), ResizeTo{4, 20}, std::string("1mcd")}},
    };
    for (const PlainCase& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                        std::size_t{7}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ScreenPair pair(c.rows, c.columns, 8);
            for (const PlainStep& step : c.steps) {
                if (const auto* bytes = std::get_if<std::string>(&step))
                    pair.Feed(*bytes, piece);
                else
                    pair.Resize(std::get<ResizeTo>(step).Rows, std::get<ResizeTo>(step).Columns);
                ASSERT_EQ(pair.Difference(), "");
            }
        }
    }
}

TEST(TerminalPlainText, MixedOutputMatchesLibvtermByteForByte) {
    // Random mixes of text, controls, sequences and resizes, cut at random places.
    const std::vector<std::string> tokens = {
        "hello",
        "x",
        " ",
        "0123456789",
        "The quick brown fox",
        "\r",
        "\n",
        "\r\n",
        "\b",
        "\t",
        "\x07",
        "\x1b[31m",
        "\x1b[0m",
        "\x1b[1;32m",
        "\x1b[38;5;99m",
        "\x1b[48;2;9;9;9m",
        "\x1b[7m",
        "\x1b[m",
        "\x1b[H",
        "\x1b[3;7H",
        "\x1b[2A",
        "\x1b[5C",
        "\x1b[3D",
        "\x1b[B",
        "\x1b[10G",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2J",
        "\x1b[L",
        "\x1b[M",
        "\x1b[2@",
        "\x1b[2P",
        "\x1b[3X",
        "\x1b[S",
        "\x1b[T",
        "\x1b[2;5r",
        "\x1b[r",
        "\x1bM",
        "\x1b"
        "D",
        "\x1b"
        "E",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b[s",
        "\x1b[u",
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b[?25l",
        "\x1b[?25h",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[?6h",
        "\x1b[?6l",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[20h",
        "\x1b[20l",
        "\x1b(0",
        "\x1b(B",
        "\x1b)0",
        "\x0e",
        "\x0f",
        "\x1b[1\"q",
        "\x1b[0\"q",
        "\x1b#6",
        "\x1b#8",
        "\x1b[?69h",
        "\x1b[?69l",
        "\x1b[2;9s",
        "\x1b[3b",
        "\x1b]0;t\x07",
        "\x1b]2;u\x1b\\",
        "\x1bPq\x1b\\",
        "\x1b[6n",
        "\x1b"
        "c",
        "\x1b[!p",
        "\xe4\xb8\xad",
        "\xc3\xa9",
        "\xcc\x81",
        "\xc3",
        "\xff",
        "\x1b",
        "\x1b[",
        "\x18",
        "\x1b[?2004h",
        "\x1b[3g",
        "\x1bH",
        "\x1b[I",
        "\x1b[Z",
        "\x1b[2E",
        "\x1b[F",
        "\x1b[5d",
        "\x1b[e",
        "\x1b[a",
        "\x1b[`",
        "\x1b#",
        "\x1b ",
        "\x1b[?",
        "\x1b[>",
        "\x1b[ ",
        ";",
        "?",
        "\x1b[??4h",
        "\x1b[3?4h",
        "\x1b[ 4h",
        "\x1b(",
    };
    std::mt19937 random(145);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int rows = 1 + static_cast<int>(random() % 8);
        const int columns = 1 + static_cast<int>(random() % 24);
        ScreenPair pair(rows, columns, 16);
        std::string bytes;
        std::string log = "[" + std::to_string(rows) + "x" + std::to_string(columns) + "]";
        for (int token = 0; token < 120; ++token) {
            if (random() % 40 == 0) {
                pair.Feed(bytes, 1 + random() % 9);
                const int rows = 1 + static_cast<int>(random() % 8);
                const int columns = 1 + static_cast<int>(random() % 24);
                pair.Resize(rows, columns);
                log += "[resize " + std::to_string(rows) + "x" + std::to_string(columns) + "]";
                bytes.clear();
                continue;
            }
            const std::string& piece = tokens[random() % tokens.size()];
            bytes += piece;
            log += piece;
        }
        pair.Feed(bytes, 1 + random() % 9);
        ASSERT_EQ(pair.Difference(), "") << log;
    }
}

TEST(TerminalPlainText, AScrollRegionBelowANewBottomIsResetByTheResize) {
    // libvterm 0.1.4 overran its line table here; the region now starts again from the whole
    // screen, so the line feeds at the bottom scroll the whole screen into the scrollback.
    for (const TerminalParsing parsing : {TerminalParsing::Fast, TerminalParsing::LibvtermOnly}) {
        TerminalScreen screen(24, 40, 100, parsing);
        screen.Feed("\x1b[15;20r\x1b[12;1Hin the region");
        screen.Resize(10, 40);
        EXPECT_EQ(screen.CursorRow(), 9);
        screen.Feed("\r\n1\r\n2\r\n3\x1bM\x1bM\x1b[L\x1b[M\x1b[S\x1b[T");
        screen.Resize(3, 40);
        screen.Feed("\x1b[3;1H\r\n4\r\n5");
        EXPECT_EQ(screen.LineText(screen.TotalLines() - 1), "5");
        EXPECT_EQ(screen.LineText(screen.TotalLines() - 2), "4");
        EXPECT_GT(screen.ScrollbackLines(), 0u);
    }
    // Margins set past a narrower width go too.
    TerminalScreen narrow(5, 40);
    narrow.Feed("\x1b[?69h\x1b[20;30s\x1b[1;25Hx");
    narrow.Resize(5, 10);
    narrow.Feed("\x1b[1;1Habcdefghijkl\x1b[3@\x1b[2P\x1b[L\x1b[M");
    EXPECT_EQ(narrow.CursorRow(), 1);
}

TEST(TerminalPlainText, RepeatingACharacterOfNoWidthEnds) {
    // libvterm 0.1.4 loops for ever repeating nothing, a lone combining mark or a zero-width space.
    for (const std::string bytes : {"\x1b[b", "\x1b[5b", "\xcc\x81\x1b[b", "\xe2\x80\x8b\x1b[3b",
                                    "\x1b(0\xcc\x81\x1b[b", "\x1b#[b", "\x1b#8\x1b[b"}) {
        TerminalScreen screen(3, 10);
        screen.Feed(bytes + "\x1b(Bok");
        EXPECT_NE(screen.LineText(0).find("ok"), std::string::npos) << screen.LineText(0);
    }
    TerminalScreen screen(3, 10);
    screen.Feed("ab\x1b[3bc\xcc\x81\x1b[2b");
    // The repeated glyph keeps its mark, as libvterm draws it.
    EXPECT_EQ(screen.LineText(0),
              "abbbbc\xcc\x81"
              "c\xcc\x81"
              "c\xcc\x81");
}

}  // namespace
}  // namespace brelk::desktop
