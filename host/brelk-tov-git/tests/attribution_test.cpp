#include "brelk/tov_git/attribution.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brelk/common/text.hpp"
#include "brelk/tov_git/service.hpp"
#include "git_fixture.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using tov::codec::UtcTime;

UtcTime at(std::string_view text) { return *tov::codec::parse_time(text); }

class Attribution : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::make_repo(repo_);
        service_.set_on_change([this] { ++changes_; });
        auto db = attribution::open_database(db_path(), false);
        ASSERT_TRUE(db) << db.error().message;
        ASSERT_TRUE(attribution::ensure_schema(*db));
    }
    fs::path db_path() const { return tmp_ / "git-attribution.sqlite"; }
    std::string commit(const std::string& name) {
        testing::write_file(repo_ / name, name);
        testing::run(repo_, {"add", name});
        testing::run(repo_, {"commit", "-q", "-m", name});
        return head();
    }
    std::string head() {
        return std::string(common_trim(testing::run(repo_, {"rev-parse", "HEAD"})));
    }
    static std::string_view common_trim(std::string_view s) {
        while (!s.empty() && (s.back() == '\n')) s.remove_suffix(1);
        return s;
    }
    attribution::FinishedRound round(std::optional<std::string> start) const {
        return {repo_.string(),    repo_.string(),   "session", "Title",
                std::string("s1"), std::move(start), 7};
    }

    test_support::TempDir tmp_{"brelk-attr"};
    fs::path repo_ = tmp_ / "repo";
    GitService service_{
        GitServiceOptions{.environment = testing::fixed_git_environment(tmp_.path().string())}};
    UtcTime now_ = at("2026-03-04T05:06:07.5Z");
    attribution::AttributionStore store_{db_path(), [this] { return now_; }};
    int changes_ = 0;
};

TEST_F(Attribution, FileIsPrivateAndTimesUseAZeroOffset) {
    EXPECT_EQ(test_support::mode_of(db_path()) & 0777, 0600u);
    EXPECT_EQ(attribution::format_utc(at("2026-03-04T05:06:07Z")), "2026-03-04T05:06:07+00:00");
    EXPECT_EQ(attribution::format_utc(at("2026-03-04T05:06:07.5Z")),
              "2026-03-04T05:06:07.500+00:00");
    EXPECT_EQ(attribution::format_utc(at("2026-03-04T05:06:07.000001Z")),
              "2026-03-04T05:06:07.000001+00:00");
    EXPECT_EQ(attribution::format_utc(at("2026-03-04T05:06:07.123456789+02:00")),
              "2026-03-04T03:06:07.123456789+00:00");
}

TEST_F(Attribution, SameHeadRecordsNothingAndDoesNotBump) {
    const auto h = head();
    std::string upper = h;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    attribution::record_round_commits(store_, service_, round(upper));
    EXPECT_TRUE(attribution::commits_for_repo(store_, repo_.string()).empty());
    EXPECT_EQ(service_.revision(), 0u);
    EXPECT_EQ(changes_, 0);
}

TEST_F(Attribution, RecordsTheRoundsCommitsAndKeepsTheFirstAttribution) {
    const auto start = head();
    const auto a = commit("a.txt");
    const auto b = commit("b.txt");
    attribution::record_round_commits(store_, service_, round(start));
    EXPECT_EQ(service_.revision(), 1u);
    EXPECT_EQ(changes_, 1);
    auto rows = attribution::commits_for_repo(store_, repo_.string());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(a), (attribution::CommitAttribution{a, repo_.string(), "session",
                                                          std::string("s1"), "Title", 7, now_}));
    EXPECT_TRUE(rows.contains(b));

    // Without a start, the newest commits of HEAD; recorded ones keep their first row.
    auto other = round(std::nullopt);
    other.source_kind = "routine";
    other.session_id.reset();
    other.round_row.reset();
    attribution::record_round_commits(store_, service_, other);
    rows = attribution::commits_for_repo(store_, repo_.string());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at(a).source_kind, "session");
    const auto first =
        std::ranges::find_if(rows, [&](auto& r) { return r.first != a && r.first != b; });
    EXPECT_EQ(first->second.source_kind, "routine");
    EXPECT_FALSE(first->second.source_id);
    EXPECT_FALSE(first->second.round_row);
}

TEST_F(Attribution, BaseBranchesKeepCreatedTimeAndIgnoreRootCase) {
    const auto wt = (repo_ / ".worktrees" / "X").string();
    attribution::set_base_branch(store_, repo_.string(), wt + "/", "main");
    now_ = at("2027-01-01T00:00:00Z");
    attribution::set_base_branch(store_, repo_.string(), wt, "develop");
    auto upper_root = repo_.string();
    for (auto& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(attribution::base_branches(store_, upper_root),
              (std::map<std::string, std::string>{{common::text::ascii_lower(wt), "develop"}}));
    auto db = attribution::open_database(db_path(), true);
    ASSERT_TRUE(db);
    auto st = db->prepare("SELECT created_utc FROM worktree_meta");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->text(0), "2026-03-04T05:06:07.500+00:00");

    attribution::forget_worktree(store_, repo_.string(), wt);
    EXPECT_TRUE(attribution::base_branches(store_, repo_.string()).empty());
}

TEST_F(Attribution, PruneRemovesOldRowsAndGoneWorktrees) {
    const auto start = head();
    commit("a.txt");
    attribution::record_round_commits(store_, service_, round(start));
    fs::create_directories(repo_ / "kept");
    attribution::set_base_branch(store_, repo_.string(), (repo_ / "kept").string(), "main");
    attribution::set_base_branch(store_, repo_.string(), (repo_ / "gone").string(), "main");
    attribution::prune(store_, at("2026-03-04T05:06:07Z"));
    EXPECT_EQ(attribution::commits_for_repo(store_, repo_.string()).size(), 1u);
    EXPECT_EQ(attribution::base_branches(store_, repo_.string()).size(), 1u);
    attribution::prune(store_, at("2026-03-04T05:06:07.5Z"));
    EXPECT_TRUE(attribution::commits_for_repo(store_, repo_.string()).empty());
    attribution::compact(store_);
}

TEST_F(Attribution, CorruptDatabaseGivesEmptyReadsAndQuietWrites) {
    fs::remove(db_path());
    test_support::write_text(db_path(), std::string(4096, 'x'));
    attribution::set_base_branch(store_, repo_.string(), repo_.string(), "main");
    EXPECT_TRUE(attribution::base_branches(store_, repo_.string()).empty());
    EXPECT_TRUE(attribution::commits_for_repo(store_, repo_.string()).empty());
    const auto start = head();
    commit("a.txt");
    attribution::record_round_commits(store_, service_, round(start));
    EXPECT_EQ(service_.revision(), 1u);  // the panel still refreshes
    auto opened = attribution::open_database(tmp_ / "missing" / "x.sqlite", false);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.starts_with("open git-attribution.sqlite: "))
        << opened.error().message;
}

}  // namespace
}  // namespace brelk::git
