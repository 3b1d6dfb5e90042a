#include "brelk/tov_git/scratch.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class Scratch : public ::testing::Test {
  protected:
    fs::path area(const std::string& agent) const { return tmp_ / agent / "scratch"; }

    // messages 5, temp 3, other 7, sub/a: messages 2, temp 4, notes 6, nested sub/b: other 1.
    void fill(const std::string& agent) {
        const auto s = area(agent);
        write_file(s / "messages.json", "12345");
        write_file(s / "temp" / "t.txt", "abc");
        write_file(s / "other" / "deep" / "o.bin", "1234567");
        write_file(s / "sub" / "a" / "scratch" / "messages.json", "12");
        write_file(s / "sub" / "a" / "scratch" / "temp" / "x", "1234");
        write_file(s / "sub" / "a" / "notes.txt", "123456");
        write_file(s / "sub" / "a" / "scratch" / "sub" / "b" / "scratch" / "o", "1");
        write_file(s / "sub" / "loose.txt", "123456789");
        write_file(tmp_ / "outside" / "big.bin", std::string(1000, 'x'));
        fs::create_directory_symlink(tmp_ / "outside", s / "link");
        fs::create_directory_symlink(tmp_ / "outside", s / "temp" / "link");
    }

    static tov::SessionView session(std::string id, std::optional<std::string> agent) {
        tov::SessionView view;
        view.id = std::move(id);
        view.title = "T " + view.id;
        view.agent_id = std::move(agent);
        return view;
    }

    test_support::TempDir tmp_{"brelk-scratch"};
};

TEST_F(Scratch, MeasuresDisposableAndTotal) {
    fill("a1");
    EXPECT_EQ(scratch::measure(area("a1")),
              (scratch::Sizes{3 + 7 + 4 + 1, 5 + 3 + 7 + 2 + 4 + 6 + 1}));
    EXPECT_EQ(scratch::tree_size(area("a1") / "link"), 0);
    EXPECT_EQ(scratch::tree_size(area("a1") / "messages.json"), 5);
}

TEST_F(Scratch, UsageListsSessionsInSizeOrder) {
    fill("a1");
    write_file(area("a2") / "messages.json", "1");
    write_file(area("a3") / "x", "1234567890123456");
    write_file(area("a4") / "x", "1234567890123456");
    fs::create_directories(area("empty"));
    auto busy = session("s3", "a3");
    busy.state = "running";
    const auto u = scratch::usage(
        tmp_.path(), {session("s1", "a1"), session("s2", "a2"), busy, session("s4", "a4"),
                      session("s5", std::nullopt), session("s6", "missing"), session("s7", "empty"),
                      session("s8", ".."), session("s9", "a/b")});
    EXPECT_EQ(u.disposable_bytes, 15 + 16 + 16);
    ASSERT_EQ(u.entries.size(), 4u);
    EXPECT_EQ(u.entries[0].session_id, "s3");
    EXPECT_TRUE(u.entries[0].active);
    EXPECT_EQ(u.entries[1].session_id, "s4");
    EXPECT_EQ(u.entries[2].session_id, "s1");
    EXPECT_EQ(u.entries[3], (scratch::ScratchEntry{"s2", "T s2", "a2", 0, 1, false, false}));
    EXPECT_TRUE(scratch::usage(std::nullopt, {session("s1", "a1")}).entries.empty());
}

TEST_F(Scratch, FullCleanKeepsMessagesSubAndLinks) {
    fill("a1");
    fs::permissions(area("a1") / "temp" / "t.txt", fs::perms::owner_read);
    const auto outcome = scratch::clean(tmp_.path(), std::string("a1"));
    EXPECT_EQ(outcome.freed_bytes, 3 + 7 + 4 + 1);
    EXPECT_EQ(outcome.failures, 0u);
    EXPECT_TRUE(outcome.cleaned());
    const auto s = area("a1");
    EXPECT_TRUE(fs::exists(s / "messages.json"));
    EXPECT_TRUE(fs::is_symlink(s / "temp" / "link"));
    EXPECT_FALSE(fs::exists(s / "temp" / "t.txt"));
    EXPECT_FALSE(fs::exists(s / "other"));
    EXPECT_TRUE(fs::is_symlink(s / "link"));
    EXPECT_TRUE(fs::exists(s / "sub" / "a" / "scratch" / "messages.json"));
    EXPECT_TRUE(fs::exists(s / "sub" / "a" / "notes.txt"));
    EXPECT_TRUE(fs::exists(s / "sub" / "loose.txt"));
    // The agents keep their temporary folders: emptied, never removed.
    EXPECT_TRUE(fs::is_directory(s / "temp"));
    EXPECT_TRUE(fs::is_directory(s / "sub" / "a" / "scratch" / "temp"));
    EXPECT_TRUE(fs::is_empty(s / "sub" / "a" / "scratch" / "temp"));
    EXPECT_TRUE(fs::is_directory(s / "sub" / "a" / "scratch" / "sub" / "b" / "scratch"));
    EXPECT_TRUE(fs::is_empty(s / "sub" / "a" / "scratch" / "sub" / "b" / "scratch"));
    EXPECT_TRUE(fs::exists(tmp_ / "outside" / "big.bin"));
    EXPECT_EQ(scratch::clean(tmp_.path(), std::string("a1")).freed_bytes, 0);
}

TEST_F(Scratch, TempCleanEmptiesTempAndSubagentsOnly) {
    fill("a1");
    const auto outcome = scratch::clean_temp(tmp_.path(), "a1");
    EXPECT_EQ(outcome.freed_bytes, 3 + 4 + 1);
    const auto s = area("a1");
    EXPECT_TRUE(fs::is_directory(s / "temp"));
    EXPECT_FALSE(fs::exists(s / "temp" / "t.txt"));
    EXPECT_TRUE(fs::is_symlink(s / "temp" / "link"));
    EXPECT_TRUE(fs::exists(s / "other" / "deep" / "o.bin"));
    EXPECT_TRUE(fs::exists(tmp_ / "outside" / "big.bin"));
}

TEST_F(Scratch, AgentIdsAreOnePlainComponent) {
    write_file(tmp_ / "scratch" / "x", "1");
    for (const char* bad : {"", " ", ".", "..", "a/..", "../x"}) {
        EXPECT_FALSE(scratch::is_plain_agent_id(bad)) << bad;
        EXPECT_EQ(scratch::clean(tmp_ / "inner", std::string(bad)).freed_bytes, 0) << bad;
    }
    EXPECT_TRUE(scratch::is_plain_agent_id("agent-1"));
    EXPECT_TRUE(fs::exists(tmp_ / "scratch" / "x"));
}

}  // namespace
}  // namespace brelk::git
