/*
 * Feeds small JSON diff items to preview_changes and checks the lines, counts and flags that come
 * back. Most tests build an item with diff() and pass it through one(), which insists on a single
 * change; the limit tests fill their texts with numbered(). Preview lines start with a blank, "-"
 * or "+" and carry no line end, while the comparison beneath works on lines that keep theirs.
 */
#include "brelk/tov_sessions/diff_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace brelk::sessions::diff_preview {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;

// A nullopt text leaves its key out, which is not the same as an empty text: diff(nullopt, "")
// reads as a file created empty, diff("", nullopt) as an empty file deleted.
Json diff(std::optional<std::string> old_text, std::optional<std::string> new_text,
          std::string path = "a.txt") {
    Json item{{"type", "diff"}, {"path", path}};
    if (old_text) item["oldText"] = *old_text;
    if (new_text) item["newText"] = *new_text;
    return item;
}

// Throws instead of asserting because it has to return a value; GoogleTest reports the exception
// as a failure of the calling test.
FileChange one(const Json& item) {
    const auto changes = preview_changes(Json::array({item}));
    if (!changes || changes->size() != 1) throw std::runtime_error("expected one change");
    return changes->front();
}

// The end is exclusive: numbered(0, 1000) gives line0 to line999, each closed by a line feed.
std::string numbered(int from, int to, std::string_view prefix = "line") {
    std::string out;
    for (int i = from; i < to; ++i) out += std::string(prefix) + std::to_string(i) + "\n";
    return out;
}

// Only "\n" ends a line. A "\r" stays part of its line, and one at the very end opens no further
// line.
TEST(SplitLines, KeepsLineEndsAndALastOpenLine) {
    EXPECT_TRUE(split_lines(std::nullopt).empty());
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_THAT(split_lines("a\nb"), ElementsAre("a\n", "b"));
    EXPECT_THAT(split_lines("a\n"), ElementsAre("a\n"));
    EXPECT_THAT(split_lines("a\r\n\nb\r"), ElementsAre("a\r\n", "\n", "b\r"));
}

TEST(DiffPreview, OneChangedLine) {
    const FileChange c = one(diff("a\nb\n", "a\nc\n"));
    EXPECT_EQ(c.path, "a.txt");
    EXPECT_THAT(c.lines, ElementsAre(" a", "-b", "+c"));
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(c.removed, 1);
    EXPECT_FALSE(c.kind.has_value());
    EXPECT_FALSE(c.counts_unavailable);
}

// "x" and "x\n" differ as lines, yet are shown alike once the line end is taken off, hence the
// pair "-x", "+x".
TEST(DiffPreview, AFinalLineFeedIsAChange) {
    const FileChange c = one(diff("x", "x\n"));
    EXPECT_THAT(c.lines, ElementsAre("-x", "+x"));
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(c.removed, 1);
}

TEST(DiffPreview, EmptyFilesCreatedAndDeleted) {
    const FileChange created = one(diff(std::nullopt, ""));
    EXPECT_THAT(created.lines, ElementsAre("Created empty file"));
    EXPECT_EQ(created.added, 0);
    EXPECT_FALSE(created.counts_unavailable);
    EXPECT_THAT(one(diff("", std::nullopt)).lines, ElementsAre("Deleted empty file"));
}

TEST(DiffPreview, EqualTextsAndOtherItemsGiveNothing) {
    EXPECT_FALSE(
        preview_changes(Json::array({diff("a\n", "a\n"), diff(std::nullopt, std::nullopt)}))
            .has_value());
    // Items of another type, a diff without texts and a bare number are passed over without an
    // error.
    EXPECT_FALSE(preview_changes(Json::array({Json{{"type", "text"}, {"text", "x"}},
                                              Json{{"type", "diff"}}, 3}))
                     .has_value());
    EXPECT_FALSE(preview_changes(Json::object()).has_value());
    // An unchanged file in the middle drops out, and the others keep their order.
    const auto two = preview_changes(
        Json::array({diff("a", "b", "1"), diff("a", "a", "2"), diff("", "c", "3")}));
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].path, "1");
    EXPECT_EQ((*two)[1].path, "3");
}

TEST(DiffPreview, ContextOfThreeAndGapMarkers) {
    const std::string before = numbered(0, 1000);
    std::string after = before;
    after.replace(after.find("line500\n"), 8, "changed\n");
    EXPECT_THAT(one(diff(before, after)).lines,
                ElementsAre(" line497", " line498", " line499", "-line500", "+changed", " line501",
                            " line502", " line503"));

    std::string two = before;
    two.replace(two.find("line100\n"), 8, "first\n");
    two.replace(two.find("line111\n"), 8, "second\n");
    const FileChange c = one(diff(before, two));
    EXPECT_EQ(std::count(c.lines.begin(), c.lines.end(), "\u22EF"), 1);
    EXPECT_EQ(c.lines.front(), " line97");
    EXPECT_EQ(c.lines.back(), " line114");
}

// 120 preview lines are kept and the note makes 121, but added still counts all 200.
TEST(DiffPreview, LongPreviewsAreCut) {
    const FileChange c = one(diff("", numbered(0, 200)));
    ASSERT_EQ(c.lines.size(), 121u);
    EXPECT_EQ(c.lines[119], "+line119");
    EXPECT_EQ(c.lines[120], "Preview truncated");
    EXPECT_EQ(c.added, 200);
}

// The leading sign is not counted: 499 characters pass whole, while 500 become 499 and an
// ellipsis.
TEST(DiffPreview, LongLinesAreCutAt499Characters) {
    const std::string kept(499, 'k');
    const std::string cut(500, 'c');
    const FileChange c = one(diff(std::nullopt, kept + "\n" + cut + "\n"));
    EXPECT_EQ(c.lines[0], "+" + kept);
    EXPECT_EQ(c.lines[1], "+" + std::string(499, 'c') + "\u2026");
}

TEST(DiffPreview, ByteAndTableLimits) {
    const FileChange at_limit = one(diff(std::string(100'000, 'a'), std::string(100'000, 'b')));
    EXPECT_FALSE(at_limit.counts_unavailable);
    const FileChange over = one(diff(std::string(100'000, 'a'), std::string(100'001, 'b')));
    EXPECT_THAT(over.lines, ElementsAre("Preview unavailable"));
    EXPECT_TRUE(over.counts_unavailable);
    EXPECT_EQ(over.added, 0);

    // These texts hold only 4890 bytes each, so the number of lines is what refuses them: 1000
    // against 1000 is too many, 999 against 999 is still compared.
    const FileChange too_large = one(diff(numbered(0, 1000, "o"), numbered(0, 1000, "n")));
    EXPECT_THAT(too_large.lines, ElementsAre("Change too large to preview"));
    EXPECT_TRUE(too_large.counts_unavailable);
    const FileChange compared = one(diff(numbered(0, 999, "o"), numbered(0, 999, "n")));
    EXPECT_FALSE(compared.counts_unavailable);
    EXPECT_EQ(compared.added, 999);
    EXPECT_EQ(compared.removed, 999);
}

// With previewOmitted set, both excerpts are needed. The oldText of 300,000 bytes would be past
// the byte limit, but the excerpts are compared in its place.
TEST(DiffPreview, OmittedPreviewsCompareExcerpts) {
    Json only_old{{"type", "diff"}, {"path", "p"}, {"previewOmitted", true}, {"oldExcerpt", "a"}};
    EXPECT_THAT(one(only_old).lines, ElementsAre("Preview unavailable"));
    Json both = only_old;
    both["newExcerpt"] = "b";
    both["oldText"] = std::string(300'000, 'x');
    EXPECT_THAT(one(both).lines, ElementsAre("-a", "+b"));
}

// Keeping "a" or keeping "b" gives an equally short diff; the choice is fixed so that the removal
// comes first.
TEST(DiffPreview, TiesRemoveBeforeTheyAdd) {
    EXPECT_THAT(one(diff("a\nb\n", "b\na\n")).lines, ElementsAre("-a", " b", "+a"));
}

}  // namespace
}  // namespace brelk::sessions::diff_preview
