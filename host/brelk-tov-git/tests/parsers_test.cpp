/*
 * Feeds fixed text to the parsers that turn git's output into structs, without running git. Most
 * inputs mix well-formed lines with truncated or odd ones, because a line that can't be read has
 * to be dropped or read as empty while its neighbours survive. The diff parser is the one with
 * state: it takes one line at a time and hands over its files only on finish, so a small helper
 * here splits the text for it.
 */
#include "brelk/tov_git/parsers.hpp"

#include <gtest/gtest.h>

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/porcelain.hpp"

namespace brelk::git {
namespace {

using parsers::DiffKind;

TEST(StatusParser, EntryTable) {
    struct Case {
        std::string line;
        std::vector<StatusEntry> entries;
    };
    // Forty digits, the length of a full commit id, so the rows have the shape git prints.
    const std::string h = "0123456789012345678901234567890123456789";
    // The two letters after the record type are the index and the work tree state. ".M" gives M
    // unstaged, while "MM" gives M staged, since a change in the index wins. Renames carry the new
    // path before the tab and the old one after it. Lines cut short or with an empty path give no
    // entry, and neither do ignored files and headers.
    const std::vector<Case> cases{
        {"1 .M N... 100644 100644 100644 " + h + " " + h + " my file.txt",
         {{"my file.txt", "M", false}}},
        {"1 MM N... 100644 100644 100644 " + h + " " + h + " a.txt", {{"a.txt", "M", true}}},
        {"1 A. N... 000000 100644 100644 " + h + " " + h + " b.txt", {{"b.txt", "A", true}}},
        {"2 R. N... 100644 100644 100644 " + h + " " + h + " R100 new\told", {{"new", "R", true}}},
        {"1 .M N... 100644 100644 100644 " + h + " " + h + " \"caf\\303\\251\"",
         {{"caf\xc3\xa9", "M", false}}},
        {"1 .M N... 100644", {}},
        {"1 .M N... 100644 100644 100644 " + h + " " + h + " ", {}},
        {"2 R. N... 100644 100644 100644 " + h + " " + h + " R100 \told", {}},
        {"u UU N... 100644 100644 100644 100644 " + h + " " + h + " " + h + " conflict.txt",
         {{"conflict.txt", "U", false}}},
        {"u UU N... 100644", {}},
        {"? \"sp ace\\tx\"", {{"sp ace\tx", "?", false}}},
        {"? new dir/f.txt\r", {{"new dir/f.txt", "?", false}}},
        {"! ignored.txt", {}},
        {"# branch.oid " + h, {}},
        {"1", {}},
        {"1 ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_status(c.line).entries, c.entries) << c.line;
}

TEST(StatusParser, BranchHeaders) {
    auto s = parse_status(
        "# branch.oid abc\n# branch.head  main \n# branch.upstream origin/main\n# branch.ab +3 "
        "-0\n");
    EXPECT_EQ(s.head, "main");
    EXPECT_EQ(s.upstream, "origin/main");
    EXPECT_EQ(s.ahead, 3u);
    EXPECT_EQ(s.behind, 0u);
    // The ahead and behind counts are taken only as a pair, so "+3" alone leaves ahead at 0.
    s = parse_status("# branch.ab +3\n");
    EXPECT_EQ(s.ahead, 0u);
    // With both parts present, each is read by itself: "+x" becomes 0 while "-7" still gives 7. A
    // repeated header overwrites the earlier one, so head ends as "b".
    s = parse_status("# branch.ab +x -7\n# branch.head a\n# branch.head b\n");
    EXPECT_EQ(s.ahead, 0u);
    EXPECT_EQ(s.behind, 7u);
    EXPECT_EQ(s.head, "b");
    EXPECT_EQ(parse_status(""), StatusSummary{});
}

// Four blocks give three entries, because the bare one is dropped. The second block has no blank
// line after it, so a new "worktree" line must also close the block before. The trailing slash and
// "refs/heads/" are removed, but the slash inside feature/x stays.
TEST(WorktreeParser, Blocks) {
    const auto entries = parse_worktree_list(
        "worktree /repo\nHEAD abc\nbranch refs/heads/main\n\n"
        "worktree /repo/.worktrees/x/\nHEAD def\nbranch refs/heads/feature/x\nlocked because\n"
        "worktree /bare\nbare\n\n"
        "worktree /repo/.worktrees/d\nHEAD 123\ndetached\nprunable gone\nlocked\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (WorktreeEntry{"/repo", "abc", "main", false, false}));
    EXPECT_EQ(entries[1], (WorktreeEntry{"/repo/.worktrees/x", "def", "feature/x", false, true}));
    EXPECT_EQ(entries[2], (WorktreeEntry{"/repo/.worktrees/d", "123", "", true, true}));
    EXPECT_TRUE(parse_worktree_list("  \n").empty());
    // Lines that come before any "worktree" line belong to no entry.
    EXPECT_TRUE(parse_worktree_list("HEAD abc\nbranch x\n").empty());
}

// Added is 3 + 10 = 13. The dashes of a binary file and the unreadable "x" count as 0, but their
// files are still listed. "bad line" and "1\t2" lack the three tab-separated fields and are
// skipped.
TEST(NumstatParser, Lines) {
    const auto n =
        parse_numstat("3\t1\tsrc/a.cpp\n-\t-\timg.png\nbad line\n1\t2\n10\tx\tsp ace.txt \n\n");
    EXPECT_EQ(n.files, (std::vector<std::string>{"src/a.cpp", "img.png", "sp ace.txt"}));
    EXPECT_EQ(n.file_count, 3u);
    EXPECT_EQ(n.added, 13u);
    EXPECT_EQ(n.removed, 1u);
    EXPECT_EQ(parse_numstat(" \n"), NumstatSummary{});
}

TEST(BranchRowParser, Rows) {
    auto row = parse_branch_row("feature\tabc\t2026-01-02T03:04:05+02:00\tFix it\tmore");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, "feature");
    EXPECT_EQ(row->head_sha, "abc");
    ASSERT_TRUE(row->last_commit_utc);
    // 03:04:05 at +02:00 is 01:04:05 in UTC. Only the first 19 characters are compared, which
    // leaves out whatever follows the seconds.
    EXPECT_EQ(tov::codec::format_time(*row->last_commit_utc).substr(0, 19), "2026-01-02T01:04:05");
    EXPECT_EQ(row->subject, "Fix it");
    // A missing or unreadable date costs only the date; the branch itself must still show up. Too
    // few fields, as below, reject the whole row.
    row = parse_branch_row("old\tdef\t\tsubject");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->last_commit_utc);
    row = parse_branch_row("odd\tdef\tyesterday\tsubject");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->last_commit_utc);
    EXPECT_FALSE(parse_branch_row("three\tfields\tonly"));
    EXPECT_FALSE(parse_branch_row(""));
}

TEST(RevListParser, Counts) {
    EXPECT_EQ(parse_rev_list_counts("2\t5\n"), std::make_pair(2u, 5u));
    // Anything but two counts is no count: never read as 0.
    EXPECT_EQ(parse_rev_list_counts("7\n"), std::nullopt);
    EXPECT_EQ(parse_rev_list_counts("x 4"), std::nullopt);
    EXPECT_EQ(parse_rev_list_counts(""), std::nullopt);
    // Blank lines are skipped and each name is trimmed.
    EXPECT_EQ(parse_local_branches("main\n\n feature/x \n"),
              (std::vector<std::string>{"main", "feature/x"}));
}

// Entries are separated by NUL and a trailing slash marks a folder, so notes.txt is left out. The
// worktrees folder is dropped in either case of letters, also when the entry lies below it.
// "out//" loses both slashes, and "/" is empty after trimming and disappears.
TEST(DirPrefixes, OnlyFoldersOutsideTheWorktreesFolder) {
    using namespace std::string_literals;
    // The s suffix keeps the whole literal; built from a plain character pointer, the string would
    // end at the first NUL.
    const auto listing = "build/\0.worktrees/\0.WORKTREES/x/\0notes.txt\0out//\0/\0"s;
    EXPECT_EQ(collect_dir_prefixes(listing), (std::vector<std::string>{"build", "out"}));
}

// Passes lines on without their newline. A last line without one is still handled, and a final
// newline adds no empty line, which matters because the tests count preview lines.
std::vector<parsers::FileDiff> parse_diff(std::string_view text) {
    parsers::DiffParser parser;
    while (!text.empty()) {
        auto nl = text.find('\n');
        parser.handle_line(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return parser.finish();
}

TEST(DiffParser, FileHeaderTable) {
    struct Case {
        std::string diff;
        std::string path;
        DiffKind kind;
        std::uint32_t added, removed;
        std::size_t lines;
    };
    // The last number counts preview lines: hunk headers and what follows them, but not file
    // headers. The "my file" row has 5, since the "No newline" note is kept too. Once a hunk has
    // begun, "--- not a header" is a removed line and "+++ nor this" an added one. A header that
    // can't be split into two paths falls back to its remaining text, "weird".
    const std::vector<Case> cases{
        {"diff --git a/docs/x.txt b/docs/x.txt\nnew file mode 100644\nindex 0..1\n--- "
         "/dev/null\n+++ "
         "b/docs/x.txt\n@@ -0,0 +1 @@\n+hi",
         "docs/x.txt", DiffKind::Added, 1, 0, 2},
        {"diff --git a/docs/x.txt b/docs/x.txt\ndeleted file mode 100644\n--- a/docs/x.txt\n+++ "
         "/dev/null\n@@ -1 "
         "+0,0 @@\n-hi",
         "docs/x.txt", DiffKind::Deleted, 0, 1, 2},
        {"diff --git a/old b/new\nsimilarity index 100%\nrename from old\nrename to new", "new",
         DiffKind::Renamed, 0, 0, 0},
        {"diff --git a/a b/c\ncopy from a\ncopy to c", "c", DiffKind::Copied, 0, 0, 0},
        {"diff --git a/my file b/my file\n--- a/my file\n+++ b/my file\n@@ -1 +1 @@\n-a\n+b\n "
         "context\n\\ No "
         "newline at end of file",
         "my file", DiffKind::Modified, 1, 1, 5},
        {"diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\n--- \"a/caf\\303\\251\"\t\n+++ "
         "\"b/caf\\303\\251\"\t",
         "caf\xc3\xa9", DiffKind::Modified, 0, 0, 0},
        {"diff --git a/img.png b/img.png\nindex 1..2\nBinary files a/img.png and b/img.png differ",
         "img.png", DiffKind::Modified, 0, 0, 1},
        {"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n--- not a header\n+++ nor this",
         "x", DiffKind::Modified, 1, 1, 3},
        {"diff --git weird", "weird", DiffKind::Modified, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto files = parse_diff(c.diff);
        // Has to be an ASSERT, because the checks below index files[0].
        ASSERT_EQ(files.size(), 1u) << c.diff;
        EXPECT_EQ(files[0].path, c.path) << c.diff;
        EXPECT_EQ(files[0].kind, c.kind) << c.diff;
        EXPECT_EQ(files[0].added, c.added) << c.diff;
        EXPECT_EQ(files[0].removed, c.removed) << c.diff;
        EXPECT_EQ(files[0].lines.size(), c.lines) << c.diff;
    }
}

TEST(DiffParser, BinaryLineIsTheOnlyPreviewLine) {
    const auto files = parse_diff("diff --git a/i b/i\nBinary files a/i and b/i differ");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].binary);
    EXPECT_EQ(files[0].lines, (std::vector<std::string>{"Binary files a/i and b/i differ"}));
}

TEST(DiffParser, PreviewLimits) {
    std::string diff =
        "noise before\n+ignored\ndiff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -0,0 +1,450 @@\n";
    for (int i = 0; i < 450; ++i) diff += "+line " + std::to_string(i) + "\n";
    diff += "diff --git a/g b/g\n@@ -1 +1 @@\n+" + std::string(10'000, 'y');
    const auto files = parse_diff(diff);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].added, 450u);
    ASSERT_EQ(files[0].lines.size(), 201u);
    EXPECT_EQ(files[0].lines[0], "@@ -0,0 +1,450 @@");
    EXPECT_EQ(files[0].lines[199], "+line 198");
    EXPECT_EQ(files[0].lines[200], tov::tov_text::text("PreviewTruncated"));
    // Long lines are cut to 500 characters, here the plus sign and 499 y, and then get an
    // ellipsis.
    EXPECT_EQ(files[1].lines[1], "+" + std::string(499, 'y') + "\u2026");
    EXPECT_TRUE(parse_diff("+a\n-b\n@@ -1 +1 @@\n").empty());
}

TEST(DiffParser, UnavailablePreview) {
    const auto with = parsers::unavailable_preview("a.bin", true);
    EXPECT_EQ(with.lines, (std::vector<std::string>{tov::tov_text::text("PreviewUnavailable")}));
    EXPECT_TRUE(with.binary);
    EXPECT_EQ(with.kind, DiffKind::Added);
    // Without the flag there is no placeholder text, just an empty preview.
    EXPECT_TRUE(parsers::unavailable_preview("a.bin", false).lines.empty());
    // /dev/null stands for the missing side of an added or deleted file, so it is no path.
    // Trailing tabs are removed, and a path lacking the prefix is returned as it is.
    EXPECT_EQ(parsers::header_path("/dev/null\t", "a/"), std::nullopt);
    EXPECT_EQ(parsers::header_path("a/x\t\t", "a/"), "x");
    EXPECT_EQ(parsers::header_path("x", "a/"), "x");
}

}  // namespace
}  // namespace brelk::git
