#include "brelk/acp/workspace_diff_excerpt.hpp"

#include <gtest/gtest.h>

namespace brelk::acp {
namespace {

namespace wd = workspace_diff_excerpt;
using nlohmann::json;

FileState side(std::string hash, std::optional<std::string> text) {
    return {std::move(hash), std::move(text)};
}

TEST(DiffItems, FullTextWhenEverythingFits) {
    const std::vector<WorkspaceFileChange> changes{
        {"added.txt", std::nullopt, side("A", "new\n")},
        {"deleted.txt", side("B", "old\n"), std::nullopt},
        {"mod.txt", side("C", "x\n"), side("D", "y\n")},
    };
    std::uint64_t budget = 1000;
    const json items = wd::diff_items(changes, budget);
    EXPECT_EQ(items.dump(),
              R"([{"newText":"new\n","oldText":null,"path":"added.txt","type":"diff"},)"
              R"({"newText":null,"oldText":"old\n","path":"deleted.txt","type":"diff"},)"
              R"({"newText":"y\n","oldText":"x\n","path":"mod.txt","type":"diff"}])");
    EXPECT_EQ(budget, 1000u - 12u);
}

TEST(DiffItems, BinarySideIsOmittedAndCostsNothing) {
    const std::vector<WorkspaceFileChange> changes{
        {"img.png", side("A", "text"), side("B", std::nullopt)}};
    std::uint64_t budget = 10;
    EXPECT_EQ(wd::diff_items(changes, budget).dump(),
              R"([{"path":"img.png","previewOmitted":true,"type":"diff"}])");
    EXPECT_EQ(budget, 10u);
}

TEST(DiffItems, ExcerptKeepsThreeLinesBeforeAndTheRestAfterTheChange) {
    const std::vector<WorkspaceFileChange> changes{
        {"letters", side("A", "a\nb\nc\nd\ne\nf\ng\nh\n"), side("B", "a\nb\nc\nd\nE\nf\ng\nh\n")}};
    std::uint64_t budget = 30;  // both full texts cost 32
    const json items = wd::diff_items(changes, budget);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["oldExcerpt"], "b\nc\nd\ne\nf\ng\nh\n");
    EXPECT_EQ(items[0]["newExcerpt"], "b\nc\nd\nE\nf\ng\nh\n");
    EXPECT_EQ(items[0]["previewOmitted"], true);
    EXPECT_FALSE(items[0].contains("oldText"));
    EXPECT_EQ(budget, 2u);
}

TEST(DiffItems, LargeListGetsExcerptsAndOmitsWhatDoesNotFit) {
    std::string old_text;
    for (int i = 0; i < 2000; ++i) old_text += "line " + std::to_string(i) + "\n";
    std::string new_text = old_text;
    new_text.replace(new_text.find("line 1000\n"), 10, "LINE 1000\n");
    const std::vector<WorkspaceFileChange> changes{
        {"big.txt", side("A", old_text), side("B", new_text)},
        {"gone.txt", side("C", std::string(200000, 'z')), std::nullopt},
    };
    std::uint64_t budget = 160000;
    const json items = wd::diff_items(changes, budget);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].contains("oldExcerpt"));
    EXPECT_EQ(items[1].dump(), R"({"path":"gone.txt","previewOmitted":true,"type":"diff"})");
}

TEST(DiffItems, AtMost250Items) {
    std::vector<WorkspaceFileChange> changes;
    for (int i = 0; i < 251; ++i)
        changes.push_back({"f" + std::to_string(i), std::nullopt, side("A", "")});
    std::uint64_t budget = 100;
    EXPECT_EQ(wd::diff_items(changes, budget).size(), 250u);
}

TEST(DiffItems, Utf16CostCountsSupplementaryCharactersTwice) {
    EXPECT_EQ(wd::utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 1u + 1u + 1u + 2u);
}

}  // namespace
}  // namespace brelk::acp
