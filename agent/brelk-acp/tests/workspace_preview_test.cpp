#include "brelk/acp/workspace_preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "workspace_fixture.hpp"

namespace brelk::acp {
namespace {

using testing::TempDir;

TEST(PreviewStore, StoresOnceAndReadsBack) {
    TempDir dir;
    PreviewStore store(dir.path());
    const std::string text = "hello\nworld\n";
    const auto d = sha256_digest(text);
    const auto a = store.store(d, text);
    ASSERT_TRUE(a);
    const auto b = store.store(d, text);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(store.size(), text.size());
    EXPECT_EQ(store.lookup(d), a);
    EXPECT_EQ(store.read(*a), text);
    // The file is unlinked at once: nothing is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PreviewStore, RefusesTextsPastTheSizeLimitButTakesSmallerOnes) {
    PreviewStore store(std::nullopt, 32, 64);
    const std::string big(60, 'a');
    ASSERT_TRUE(store.store(sha256_digest(big), big));
    const std::string more(10, 'b');
    EXPECT_FALSE(store.store(sha256_digest(more), more));
    const std::string small(4, 'c');
    EXPECT_TRUE(store.store(sha256_digest(small), small));
}

TEST(PreviewStore, EmptyTextNeedsNoFileAndReadsOnAClosedStore) {
    PreviewStore store;
    const auto ref = store.store(sha256_digest(""), "");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->length, 0u);
    store.close();
    EXPECT_EQ(store.read(TextRef{5, 0, {}}), std::string());
}

TEST(PreviewStore, TrimEmptiesOnlyAboveItsThresholdAndStaleReferencesReadAsMissing) {
    PreviewStore store(std::nullopt, 40, 1000);
    const std::string first(30, 'x');
    const auto ref1 = store.store(sha256_digest(first), first);
    ASSERT_TRUE(ref1);
    const auto generation = store.generation();
    store.trim();  // 30 bytes: below the threshold
    EXPECT_EQ(store.lookup(sha256_digest(first)), ref1);
    EXPECT_EQ(store.generation(), generation);

    const std::string second(20, 'y');
    ASSERT_TRUE(store.store(sha256_digest(second), second));
    store.trim();  // 50 bytes: emptied
    EXPECT_NE(store.generation(), generation);
    EXPECT_FALSE(store.lookup(sha256_digest(first)));
    EXPECT_EQ(store.size(), 0u);

    const std::string third(30, 'z');
    const auto ref3 = store.store(sha256_digest(third), third);
    ASSERT_TRUE(ref3);
    EXPECT_EQ(ref3->offset, 0u);
    // The old reference now covers other bytes: it must not read as another file's text.
    EXPECT_FALSE(store.read(*ref1));
    EXPECT_EQ(store.read(*ref3), third);
}

TEST(PreviewStore, UnwritableFolderDisablesTheStore) {
    if (::geteuid() == 0) {
        // root writes anywhere: use a path under a regular file instead.
        TempDir dir;
        testing::write_file(dir.path() / "file", "x");
        PreviewStore store(dir.path() / "file" / "sub");
        EXPECT_FALSE(store.store(sha256_digest("abc"), "abc"));
        EXPECT_TRUE(store.failed());
        EXPECT_FALSE(store.lookup(sha256_digest("abc")));
        return;
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0500);
    PreviewStore store(dir.path());
    EXPECT_FALSE(store.store(sha256_digest("abc"), "abc"));
    EXPECT_TRUE(store.failed());
    ::chmod(dir.path().c_str(), 0700);
}

TEST(PreviewStore, CloseForgetsEverything) {
    PreviewStore store;
    const auto ref = store.store(sha256_digest("abc"), "abc");
    ASSERT_TRUE(ref);
    const auto generation = store.generation();
    store.close();
    EXPECT_NE(store.generation(), generation);
    EXPECT_FALSE(store.lookup(sha256_digest("abc")));
    EXPECT_FALSE(store.read(*ref));
    EXPECT_FALSE(store.store(sha256_digest("def"), "def"));
}

TEST(PreviewStore, InvalidUtf8ReadsAsMissing) {
    PreviewStore store;
    const std::string bad = "ab\xff";
    const auto ref = store.store(sha256_digest(bad), bad);
    ASSERT_TRUE(ref);
    EXPECT_FALSE(store.read(*ref));
}

// Texts go to the file a batch at a time: every text reads back the same whether it is
// still in the batch or already written, before and after a trim, and a text of a batch's
// size or more is written at once.
TEST(PreviewStore, TextsReadBackTheSameBeforeAndAfterTheirBatchIsWritten) {
    PreviewStore store(std::nullopt, 512 * 1024, 8 * 1024 * 1024);
    std::vector<std::pair<std::string, TextRef>> kept;
    auto add = [&](std::string text) {
        const auto ref = store.store(sha256_digest(text), text);
        ASSERT_TRUE(ref);
        kept.emplace_back(std::move(text), *ref);
    };
    auto all_read_back = [&] {
        for (const auto& [text, ref] : kept) {
            EXPECT_EQ(store.read(ref), text) << "at " << ref.offset;
        }
    };
    add("first\n");
    all_read_back();  // still in the batch
    for (int i = 0; i < 3000; ++i)
        add("line " + std::to_string(i) + " " +
            std::string(static_cast<std::size_t>(i % 300), 'x') + "\n");
    add(std::string(300 * 1024, 'w'));  // one text larger than a batch
    add("after the large one\n");
    all_read_back();
    std::uint64_t total = 0;
    for (const auto& [text, ref] : kept) {
        EXPECT_EQ(ref.offset, total);  // appended in order, without gaps
        total += text.size();
    }
    EXPECT_EQ(store.size(), total);

    ASSERT_GT(store.size(), 512u * 1024);
    store.trim();  // past its threshold: everything goes
    for (const auto& [text, ref] : kept) EXPECT_FALSE(store.read(ref));
    kept.clear();
    add("again\n");
    EXPECT_EQ(kept.back().second.offset, 0u);
    all_read_back();
    store.close();
    EXPECT_FALSE(store.read(TextRef{0, 6, sha256_digest("again\n")}));
}

}  // namespace
}  // namespace brelk::acp
