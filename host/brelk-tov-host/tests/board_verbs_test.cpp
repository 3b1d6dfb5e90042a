// The board verbs through the dispatcher, over a real board.sqlite, with fake
// sessions whose agents record the notices they take.
#include "verbs/board_verbs.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "board_peer_verbs_support.hpp"
#include "brelk/common/text.hpp"

namespace brelk::host {
namespace {

using testing::BoardPeerHub;
using testing::error_of;
using testing::SentNotice;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The closure copies its arguments and replaces the whole write request. A test that sets author
// fields must call it first and set them afterwards.
auto write_entry(std::string kind, std::string summary, std::optional<std::string> detail = {}) {
    return [=](tov::TovCommand& c) {
        c.board_write = tov::BoardWriteRequest{.kind = kind, .summary = summary, .detail = detail};
    };
}

TEST(BoardVerbs, WriteChecksKindAndSummary) {
    BoardPeerHub h;
    struct Case {
        std::string kind;
        std::string summary;
        std::string error;  // empty: stored
        std::string stored_kind = {};
    };
    const std::string kinds = "Valid kinds: FACT, OBSERVED, FAIL, CLAIM, PATCH_SUMMARY.";
    // Both limits are tried on each side: 100 and 101 for a fact, 300 and 301 for a patch summary.
    // The first case is 200 bytes but 100 characters, so it fits. Kinds are trimmed, put in upper
    // case and have hyphens turned into underscores before they are checked, while a summary of
    // blanks counts as empty.
    const std::vector<Case> cases{
        {"FACT", repeat("\xc3\xa9", 100), "", "FACT"},  // scalars, not bytes
        {"FACT", repeat("a", 101),
         "FACT summary exceeds 100 characters (101). Move long text into detail."},
        {"patch-summary", repeat("b", 300), "", "PATCH_SUMMARY"},
        {"PATCH_SUMMARY", repeat("b", 301),
         "PATCH_SUMMARY summary exceeds 300 characters (301). Move long text into detail."},
        {"  claim ", "mine", "", "CLAIM"},
        {"FACTS", "x", "Invalid board entry kind 'FACTS'. " + kinds},
        {"", "x", "Invalid board entry kind ''. " + kinds},
        {"FAIL", "   ", "Board summary cannot be empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " / " + std::to_string(c.summary.size()));
        const std::int64_t before = h.board->changes().revision();
        auto outcome = h.run("board-write", write_entry(c.kind, c.summary));
        EXPECT_EQ(error_of(outcome), c.error);
        if (!c.error.empty()) {
            // A refused write must leave the revision alone, or watchers of the board would be
            // told of a change that did not happen.
            EXPECT_EQ(h.board->changes().revision(), before);
            continue;
        }
        ASSERT_TRUE(outcome->board_entry);
        EXPECT_EQ(outcome->board_entry->kind, c.stored_kind);
        EXPECT_EQ(outcome->id, std::to_string(outcome->board_entry->id));
        // One stored entry raises the revision by exactly one. The verb does this, as a plain
        // insert into the store does not.
        EXPECT_EQ(h.board->changes().revision(), before + 1);
        auto stored = h.board->get_entry(h.project, outcome->board_entry->id,
                                         outcome->board_entry->created_utc);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->kind, c.stored_kind);
        EXPECT_EQ((*stored)->summary, common::text::trim(c.summary));
    }
    // Without a fill function the command carries no write request at all, which is a different
    // error from an empty summary.
    EXPECT_EQ(error_of(h.run("board-write")), "Board entry payload is required.");
    EXPECT_EQ(error_of(h.run("board-nope")), "Unknown board command 'board-nope'.");
}

TEST(BoardVerbs, AuthorComesFromTheRequestTheCommandAndTheCatalogue) {
    BoardPeerHub h;
    auto s1 = h.add("s1aaaa", "Refactor");
    // The catalogue supplies the author's model from the session's choice; the provider is not
    // part of it.
    s1->update([](tov::SessionView& v) {
        v.choice = tov::ModelChoice{.provider = "openai", .model = "gpt-x"};
    });
    struct Case {
        std::function<void(tov::TovCommand&)> fill;
        std::optional<std::string> session, title, model;
    };
    // Without a session the entry has no author. A known session brings its title and model, the
    // user has fixed ones whatever the case of the id, and an unknown id is kept without a title.
    // In the last case the request's own session wins over the command's, so the model of s1aaaa
    // is not borrowed, and the blank model is stored as none.
    const std::vector<Case> cases{
        {[](tov::TovCommand&) {}, std::nullopt, std::nullopt, std::nullopt},
        {[](tov::TovCommand& c) { c.session = "s1aaaa"; }, "s1aaaa", "Refactor", "gpt-x"},
        {[](tov::TovCommand& c) { c.session = "USER"; }, "USER", "User", "user"},
        {[](tov::TovCommand& c) { c.session = "gone"; }, "gone", std::nullopt, std::nullopt},
        {[](tov::TovCommand& c) {
             c.session = "s1aaaa";
             c.board_write->session_id = "  other ";
             c.board_write->author_title = " Named ";
             c.board_write->author_model = "  ";
         },
         "other", "Named", std::nullopt},
    };
    for (const Case& c : cases) {
        auto outcome = h.run("board-write", [&](tov::TovCommand& command) {
            // This has to come before the case's own changes, since the last case writes into the
            // request created here. The blank detail is expected to be stored as no detail.
            write_entry("FACT", "fact", "  ")(command);
            c.fill(command);
        });
        ASSERT_TRUE(outcome) << outcome.error().message;
        const tov::BoardEntry& e = *outcome->board_entry;
        EXPECT_EQ(e.session_id, c.session);
        EXPECT_EQ(e.author_title, c.title);
        EXPECT_EQ(e.author_model, c.model);
        EXPECT_FALSE(e.detail);
        EXPECT_FALSE(e.has_detail);
        EXPECT_EQ(e.freshness, "active");
        EXPECT_EQ(e.project, h.project);
    }
}

TEST(BoardVerbs, NewEntryIsAnnouncedToOtherRunningSessionsOnly) {
    BoardPeerHub h;
    h.add("s1", "Author", "running");
    h.add("s2", "Peer", "running");
    h.add("s3", "Idle", "idle");
    h.add("s4", "Elsewhere", "running", "/work/other");
    h.add("s5", "Archived", "running")->update([](tov::SessionView& v) { v.archived = true; });
    h.add("s6", "Upper case project", "running", "/WORK/PROJ");  // another folder on Linux
    // Every agent would accept a notice, so whoever is missing from the record was left out by the
    // verb, not by the recorder.
    h.agents.taking = {"s1", "s2", "s3", "s4", "s5", "s6"};

    // No session is named, so the verb cannot tell who wrote the entry: the author reads "peer"
    // and s1 is told as well.
    auto first = h.run("board-write", write_entry("FACT", "s1", "the detail"));
    ASSERT_TRUE(first) << first.error().message;
    const std::string notice =
        "[Shared Board #1 \u00b7 FACT \u00b7 peer]: s1 (run `brelk board unfold 1` for detail)";
    // The idle session, the archived one and those in other projects get nothing.
    EXPECT_EQ(h.agents.sent(), (std::vector<SentNotice>{{"s1", notice}, {"s2", notice}}));

    // Now s1 is the author and is skipped, so the record grows from two notices to three. The
    // title comes from the catalogue and the model from the request. There is no detail, so the
    // hint to unfold is absent.
    auto second = h.run("board-write", [](tov::TovCommand& c) {
        write_entry("observed", "flaky test")(c);
        c.session = "s1";
        c.board_write->author_model = "m1";
    });
    ASSERT_TRUE(second) << second.error().message;
    const std::string own = "[Shared Board #2 \u00b7 OBSERVED \u00b7 Author (m1)]: flaky test";
    const auto sent = h.agents.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], (SentNotice{"s2", own}));
}

TEST(BoardVerbs, NoticeNamesTheAuthorTitleElseTheSessionElsePeer) {
    tov::BoardEntry entry;
    entry.id = 7;
    entry.kind = "CLAIM";
    entry.summary = "parser";
    // With neither a title nor a session the author falls back to "peer". The steps below add the
    // session and then the title, each taking the place of the one before.
    EXPECT_EQ(verbs::board_verbs::entry_notice(entry),
              "[Shared Board #7 \u00b7 CLAIM \u00b7 peer]: parser");
    entry.session_id = "abc";
    EXPECT_EQ(verbs::board_verbs::entry_notice(entry),
              "[Shared Board #7 \u00b7 CLAIM \u00b7 abc]: parser");
    entry.author_title = "Title";
    // A blank model is treated as missing, so no empty parentheses follow the title.
    entry.author_model = " ";
    entry.has_detail = true;
    EXPECT_EQ(verbs::board_verbs::entry_notice(entry),
              "[Shared Board #7 \u00b7 CLAIM \u00b7 Title]: parser (run `brelk board unfold 7` for "
              "detail)");
}

TEST(BoardVerbs, ReadAndGrep) {
    BoardPeerHub h;
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    using std::chrono::days;
    using std::chrono::hours;
    // These entries go straight into the store because it accepts a creation time in the past.
    // They take ids 1 to 3, and the four written by the verb get 4 to 7; the expected lists below
    // depend on that.
    ASSERT_TRUE(
        h.board->insert_entry(h.project, "FACT", "ancient alpha", {}, {}, {}, {}, now - days(40)));
    ASSERT_TRUE(h.board->insert_entry(h.project, "CLAIM", "old claim alpha", {}, {}, {}, {},
                                      now - hours(5)));
    ASSERT_TRUE(h.board->insert_entry(h.project, "FAIL", "retracted alpha", {}, {}, {}, {}, now));
    ASSERT_TRUE(h.board->retract_entry(h.project, 3, "x", {}, now));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(
            h.run("board-write", write_entry("FACT", "new " + std::to_string(i), "beta detail")));
    }
    const auto ids = [](const links::CommandOutcome& outcome) {
        std::vector<std::int64_t> out;
        // A failed command gives an empty list, so it shows up as missing ids in the comparison.
        if (outcome && outcome->board_entries) {
            for (const auto& e : *outcome->board_entries) out.push_back(e.id);
        }
        return out;
    };
    // Without a query the command's limit applies; newest entries, oldest first.
    EXPECT_EQ(ids(h.run("board-read", [](tov::TovCommand& c) { c.limit = 2; })),
              (std::vector<std::int64_t>{6, 7}));
    // A plain read leaves out 1 as archived, 2 as an expired claim and 3 as retracted.
    EXPECT_EQ(ids(h.run("board-read")), (std::vector<std::int64_t>{4, 5, 6, 7}));
    // A query replaces the command's limit of 1. Its own limit of 0 means the default, so six
    // entries come back. The two flags do not bring back the retracted entry 3.
    EXPECT_EQ(ids(h.run("board-read",
                        [](tov::TovCommand& c) {
                            c.limit = 1;
                            c.board_query = tov::BoardQuery{.limit = 0,
                                                            .include_archive = true,
                                                            .include_expired_claims = true};
                        })),
              (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(error_of(h.run(
                  "board-read",
                  [](tov::TovCommand& c) { c.board_query = tov::BoardQuery{.kind = "nope"}; })),
              "Invalid board entry kind 'nope'. Valid kinds: FACT, OBSERVED, FAIL, CLAIM, "
              "PATCH_SUMMARY.");

    // Grep: old entries and expired claims too, never retracted ones.
    EXPECT_EQ(ids(h.run("board-grep")), (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7}));
    // Three entries contain the word, but the retracted one is not found.
    EXPECT_EQ(ids(h.run("board-grep", [](tov::TovCommand& c) { c.text = "alpha"; })),
              (std::vector<std::int64_t>{1, 2}));
    // The first alternative finds the old claim, id 2. The second needs "new 3" from the summary
    // and "beta" from the detail of the same entry, which only id 7 has.
    EXPECT_EQ(
        ids(h.run("board-grep", [](tov::TovCommand& c) { c.text = "claim&alpha,new 3&beta"; })),
        (std::vector<std::int64_t>{2, 7}));
    // All four new entries match through their detail, and the limit keeps the newest two. The
    // request for details has no effect on a listing.
    const auto grep = h.run("board-grep", [](tov::TovCommand& c) {
        c.board_query = tov::BoardQuery{.pattern = "beta", .limit = 2, .include_detail = true};
    });
    EXPECT_EQ(ids(grep), (std::vector<std::int64_t>{6, 7}));
    ASSERT_TRUE(grep);
    EXPECT_FALSE(grep->board_entries->front().detail);  // no detail in the listing
    EXPECT_TRUE(grep->board_entries->front().has_detail);
}

TEST(BoardVerbs, UnfoldAndRetract) {
    BoardPeerHub h;
    h.add("s1", "Worker");
    ASSERT_TRUE(h.run("board-write", write_entry("CLAIM", "parser work", "files: a.cpp")));
    const auto entry_id = [](std::int64_t id) {
        return [id](tov::TovCommand& c) { c.entry_id = id; };
    };

    // A missing id and an id that matches no entry give different errors, for both verbs.
    EXPECT_EQ(error_of(h.run("board-unfold")), "Entry ID is required.");
    EXPECT_EQ(error_of(h.run("board-retract")), "Entry ID is required.");
    EXPECT_EQ(error_of(h.run("board-unfold", entry_id(999))), "Board entry #999 was not found.");
    EXPECT_EQ(error_of(h.run("board-retract", entry_id(999))), "Board entry #999 was not found.");
    auto unfolded = h.run("board-unfold", entry_id(1));
    ASSERT_TRUE(unfolded);
    EXPECT_EQ(unfolded->board_entry->detail, "files: a.cpp");

    // The entry of another project is not found.
    h.project = "/work/other";
    EXPECT_EQ(error_of(h.run("board-unfold", entry_id(1))), "Board entry #1 was not found.");
    EXPECT_EQ(error_of(h.run("board-retract", entry_id(1))), "Board entry #1 was not found.");
    // Without this the commands below would still look in the other project and not find entry 1.
    h.project = "/work/proj";

    int callbacks = 0;
    // The callback is set after the first write, so the count covers only what the retractions
    // below cause.
    h.board->changes().set_callback([&] { ++callbacks; });
    const std::int64_t before = h.board->changes().revision();
    // The session id is turned into the title of that session for the record, and the command's
    // text, trimmed, becomes the reason.
    auto retracted = h.run("board-retract", [&](tov::TovCommand& c) {
        entry_id(1)(c);
        c.session = "s1";
        c.text = "  done  ";
    });
    ASSERT_TRUE(retracted) << retracted.error().message;
    EXPECT_EQ(retracted->id, "1");
    EXPECT_TRUE(retracted->board_entry->retracted);
    EXPECT_EQ(retracted->board_entry->retracted_by, "Worker");
    EXPECT_EQ(retracted->board_entry->retract_reason, "done");
    EXPECT_EQ(h.board->changes().revision(), before + 1);
    EXPECT_EQ(callbacks, 1);

    // A second retraction changes nothing and raises no revision; the callback runs.
    auto again = h.run("board-retract", [&](tov::TovCommand& c) {
        entry_id(1)(c);
        c.session = "someone";
    });
    ASSERT_TRUE(again);
    // The name and reason of the first retraction stay, although a different session asked this
    // time.
    EXPECT_EQ(again->board_entry->retracted_by, "Worker");
    EXPECT_EQ(again->board_entry->retract_reason, "done");
    EXPECT_EQ(h.board->changes().revision(), before + 1);
    EXPECT_EQ(callbacks, 2);

    // Retracted entries still unfold; a retraction without a session names the user.
    EXPECT_TRUE(h.run("board-unfold", entry_id(1))->board_entry->retracted);
    ASSERT_TRUE(h.run("board-write", write_entry("FACT", "x")));
    // The new entry has id 2, as the earlier write took 1 and the failed commands used none.
    EXPECT_EQ(h.run("board-retract", entry_id(2))->board_entry->retracted_by, "User");
    ASSERT_TRUE(h.run("board-write", write_entry("FACT", "y")));
    // A session that is not in the catalogue has no title, so its trimmed id is recorded in place
    // of one.
    EXPECT_EQ(h.run("board-retract",
                    [&](tov::TovCommand& c) {
                        entry_id(3)(c);
                        c.session = " unknown ";
                    })
                  ->board_entry->retracted_by,
              "unknown");
}

}  // namespace
}  // namespace brelk::host
