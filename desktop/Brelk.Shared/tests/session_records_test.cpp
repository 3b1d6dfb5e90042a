// The session records as the desktop reads, writes and derives them: queued
// messages, questions, feed rows and file changes, and the session view.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using tov::codec::Rules;

// Reads a document that the test expects to be readable. A failed reading fails the test with the
// message and the JSON, then yields a default T so that the later checks still run.
template <class T>
T read_as(std::string_view json, Rules rules = TovWebJsonContext::kRules) {
    auto value = read_document<T>(json, rules);
    // The streamed operands are evaluated only when the check fails, so error() is not called on a
    // successful reading.
    EXPECT_TRUE(value.has_value()) << value.error().message << "\n" << json;
    // A reading can succeed and still hold no value. That gives a default T without failing the
    // test, so a check against defaults cannot tell the two apart.
    if (!value || !*value) return T{};
    return std::move(**value);
}

// These compare the whole text, so the order of members counts as well as their values. Unset
// scheduled and hook members are left out, while an unset sourceMessageId is written as null.
TEST(DesktopSessionRecords, PendingMessageGoldens) {
    tov::PendingMessage message{.key = "k1", .text = "  fix it "};
    EXPECT_EQ(
        TovWebJsonContext::Write(message),
        R"({"key":"k1","text":"  fix it ","attachments":[],"preview":"fix it","systemInstruction":false,)"
        R"("isContinuation":false,"sourceMessageId":null,"alreadyInFeed":false})");

    // The space that ends the text and the one that joins the name both stay, since only the ends
    // of the finished preview are trimmed: hence two spaces before [a.png].
    message.attachments = {{"a.png", "h1"}};
    message.scheduled = true;
    message.hook_id = "hook-1";
    message.hook_name = "Review";
    message.hook_iteration = 2;
    message.hook_max_iterations = 3;
    message.hook_chain_id = "chain-1";
    EXPECT_EQ(
        TovWebJsonContext::Write(message),
        R"({"key":"k1","text":"  fix it ","attachments":[{"name":"a.png","hash":"h1"}],"preview":"fix it  [a.png]",)"
        R"("systemInstruction":false,"scheduled":true,"isContinuation":false,"sourceMessageId":null,)"
        R"("alreadyInFeed":false,"hookId":"hook-1","hookName":"Review","hookIteration":2,"hookMaxIterations":3,)"
        R"("hookChainId":"chain-1"})");

    // The host neither writes the preview nor reads it.
    std::string host;
    message.serialize(host);
    EXPECT_EQ(host.find("preview"), std::string::npos) << host;
}

// Members the desktop derives cannot be set from JSON in any case of their names. The preview
// still comes from the text, and a message without a hook id is no hook turn.
TEST(DesktopSessionRecords, PendingMessageReadsNoComputedMembers) {
    const auto message = read_as<tov::PendingMessage>(
        R"({"key":"k","text":"hi","preview":"other","isRoutineTurn":true,"IsHookTurn":true,"ISROUTINETURN":true})");
    EXPECT_EQ(message.preview(), "hi");
    EXPECT_FALSE(message.is_routine_turn);
    EXPECT_FALSE(message.is_hook_turn());
    EXPECT_TRUE(message.attachments.empty());

    tov::PendingMessage marked{.key = "k", .text = "hi"};
    marked.is_routine_turn = true;
    // The search leaves out the first letter so that it finds the name whether it is written with
    // r or R.
    EXPECT_EQ(TovWebJsonContext::Write(marked).find("outine"), std::string::npos);
    // The mark stays out of the JSON but still counts in equality, so writing a marked message and
    // reading it back gives a message that is not equal to it.
    EXPECT_NE(marked, tov::PendingMessage({.key = "k", .text = "hi"}));
}

// Each attachment adds its name in brackets after a space, and the result is then trimmed at both
// ends. That is why an empty text leaves no leading space, an empty name still shows as [], and
// white space inside the text survives.
TEST(DesktopSessionRecords, PreviewJoinsTextAndAttachmentNames) {
    struct Case {
        std::string text;
        std::vector<tov::QueuedAttachment> attachments;
        std::string preview;
    };
    const Case cases[] = {
        {"fix the tests", {{"a.png", "h"}, {"b.pdf", "h"}}, "fix the tests [a.png] [b.pdf]"},
        {"", {{"x.png", "h"}}, "[x.png]"},
        {"  hello  ", {}, "hello"},
        {"", {}, ""},
        {"a", {{"", "h"}}, "a []"},
        {"line one\n  line two", {}, "line one\n  line two"},
        // Unicode white space at the ends goes too (no-break and ideographic spaces).
        {"\u00a0\u3000hi\u2003", {}, "hi"},
        {"\t", {{"n.txt", ""}}, "[n.txt]"},
    };
    for (const Case& c : cases) {
        const tov::PendingMessage message{.key = "k", .text = c.text, .attachments = c.attachments};
        EXPECT_EQ(message.preview(), c.preview) << c.text;
    }
    // A null text and a null list of attachments read as empty ones.
    EXPECT_EQ(read_as<tov::PendingMessage>(R"({"text":null,"attachments":null})").preview(), "");
    // The null entry is dropped rather than read as an attachment without a name, which would have
    // shown as [] before [a].
    EXPECT_EQ(read_as<tov::PendingMessage>(R"({"text":" t ","attachments":[null,{"name":"a"}]})")
                  .preview(),
              "t  [a]");
}

// The id is tested for being empty, not blank: a single space still makes a hook turn.
TEST(DesktopSessionRecords, HookTurnIsANonEmptyHookId) {
    EXPECT_FALSE(read_as<tov::PendingMessage>(R"({"hookId":null})").is_hook_turn());
    EXPECT_FALSE(read_as<tov::PendingMessage>(R"({"hookId":""})").is_hook_turn());
    EXPECT_TRUE(read_as<tov::PendingMessage>(R"({"hookId":" "})").is_hook_turn());
    EXPECT_TRUE(read_as<tov::PendingMessage>(R"({"HOOKID":"h"})").is_hook_turn());
}

// A missing allowAlways reads as true under both sets of rules, and only an explicit false turns
// it off. The session view's member of the same name starts out false instead.
TEST(DesktopSessionRecords, PermissionWithoutAllowAlwaysOffersIt) {
    for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
        const auto question = read_as<tov::Permission>(
            R"({"id":"q","command":"rm x","directory":"/p","description":"remove","row":4})",
            rules);
        EXPECT_TRUE(question.allow_always);
        EXPECT_EQ(question.row, 4);
        EXPECT_FALSE(question.policy_reason);
        EXPECT_FALSE(read_as<tov::Permission>(R"({"allowAlways":false})", rules).allow_always);
        EXPECT_EQ(read_as<tov::Permission>("{}", rules).row, 0);
    }
    EXPECT_EQ(
        TovWebJsonContext::Write(tov::Permission{}),
        R"({"id":"","command":"","directory":"","description":"","row":0,"policyReason":null,"allowAlways":true})");
}

TEST(DesktopSessionRecords, FeedRowGoldens) {
    // Unset members fall into two groups. Most are written as null, but scheduled,
    // isBackgroundTaskNotice and the three hook members are left out. A new optional member has to
    // join one of the groups, and either choice changes these texts.
    tov::FeedRow row = tov::FeedRow::make("user", "hi");
    const std::string plain =
        R"({"kind":"user","text":"hi","model":null,"systemInstruction":false,"timestamp":null,"index":0,"key":null,)"
        R"("status":null,"output":null,"images":null,"changes":null,"roundChanges":null,"failedConnection":null,)"
        R"("failedProvider":null})";
    EXPECT_EQ(TovWebJsonContext::Write(row), plain);
    EXPECT_EQ(read_as<tov::FeedRow>(plain), row);

    row.scheduled = true;
    // For the omitted members it matters whether a value is set, not what it is: this false and
    // the iteration of 0 below are both written.
    row.is_background_task_notice = false;
    row.hook_name = "Review";
    row.hook_iteration = 0;
    row.hook_max_iterations = 3;
    const std::string hooked =
        R"({"kind":"user","text":"hi","model":null,"scheduled":true,"systemInstruction":false,)"
        R"("isBackgroundTaskNotice":false,"timestamp":null,"index":0,"key":null,"status":null,"output":null,)"
        R"("images":null,"changes":null,"roundChanges":null,"failedConnection":null,"failedProvider":null,)"
        R"("hookName":"Review","hookIteration":0,"hookMaxIterations":3})";
    EXPECT_EQ(TovWebJsonContext::Write(row), hooked);
    EXPECT_EQ(read_as<tov::FeedRow>(hooked), row);
    // The event stream's writer keeps the same members.
    EXPECT_EQ(write_document(row, Rules::desktop_events()), hooked);
}

TEST(DesktopSessionRecords, FeedRowReadsAnyCaseAndMissingKeys) {
    const auto row =
        read_as<tov::FeedRow>(R"({"KIND":"agent","Text":"t","index":"12","images":[]})");
    // Names match in any case, and the desktop's own rules also take the number from the string
    // "12".
    EXPECT_EQ(row.kind, "agent");
    EXPECT_EQ(row.text, "t");
    EXPECT_EQ(row.index, 12);
    // Stops the test here if the list is absent, since the next line dereferences it.
    ASSERT_TRUE(row.images);
    EXPECT_TRUE(row.images->empty());
    EXPECT_FALSE(row.changes);
    EXPECT_FALSE(row.timestamp);
    // No kind is no failure on the desktop; the event stream reads no number from a string.
    EXPECT_EQ(read_as<tov::FeedRow>(R"({"text":"x"})").kind, "");
    EXPECT_FALSE(
        read_document<tov::FeedRow>(R"({"index":"12"})", Rules::desktop_events()).has_value());
    EXPECT_FALSE(
        read_document<tov::FeedImage>(R"({"offset":"3"})", Rules::desktop_events()).has_value());
    EXPECT_EQ(read_as<tov::FeedImage>(R"({"name":"a","id":"i","offset":"3"})").offset, 3);
    // A null list stays none, an empty one empty, and each is written back as it came.
    const auto nulls = read_as<tov::FeedRow>(R"({"kind":"user","images":null,"changes":[]})");
    EXPECT_FALSE(nulls.images);
    const std::string written = TovWebJsonContext::Write(nulls);
    // Searching for the three members as one run also checks their order and that nothing is
    // written between them.
    EXPECT_NE(written.find(R"("images":null,"changes":[],"roundChanges":null,)"), std::string::npos)
        << written;
}

TEST(DesktopSessionRecords, FileChangeGoldens) {
    tov::FileChange change{
        .path = "src/a.cpp", .added = 3, .removed = 1, .lines = {"+x", "-y", " z"}};
    const std::string without =
        R"({"path":"src/a.cpp","added":3,"removed":1,"lines":["\u002Bx","-y"," z"],"countsUnavailable":false})";
    EXPECT_EQ(TovWebJsonContext::Write(change), without);
    EXPECT_EQ(read_as<tov::FileChange>(without), change);

    // An unset kind is left out, so setting it adds a member between lines and countsUnavailable.
    // The latter is written even when false.
    change.kind = tov::FileChangeKind::deleted;
    change.counts_unavailable = true;
    const std::string with =
        R"({"path":"src/a.cpp","added":3,"removed":1,"lines":["\u002Bx","-y"," z"],"kind":2,"countsUnavailable":true})";
    EXPECT_EQ(TovWebJsonContext::Write(change), with);
    const auto back = read_as<tov::FileChange>(with);
    EXPECT_EQ(back, change);
    EXPECT_EQ(back.kind_label(), "Deleted");

    // Any 32-bit number is kept; a string is refused on both channels; null is none.
    EXPECT_EQ(read_as<tov::FileChange>(R"({"kind":9})").kind, 9);
    EXPECT_FALSE(read_as<tov::FileChange>(R"({"kind":null})").kind);
    for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
        // The last of these is 2^31, one more than a 32-bit signed integer can hold. The others
        // are strings, a fraction and a boolean, none of which is converted.
        for (const char* refused : {R"({"kind":"2"})", R"({"kind":"Deleted"})", R"({"kind":1.5})",
                                    R"({"kind":true})", R"({"kind":2147483648})"}) {
            EXPECT_FALSE(read_document<tov::FileChange>(refused, rules).has_value()) << refused;
        }
    }
    // An input named after the label changes nothing.
    EXPECT_EQ(
        read_as<tov::FileChange>(R"({"kind":3,"KindLabel":"x","kindLabel":null})").kind_label(),
        "Renamed");
}

TEST(DesktopSessionRecords, KindLabels) {
    // Numbers outside 0 to 5 have no label at all instead of a generic one, and neither does an
    // absent kind.
    const std::pair<std::optional<std::int32_t>, std::optional<std::string>> cases[] = {
        {0, "Added"},      {1, "Modified"},
        {2, "Deleted"},    {3, "Renamed"},
        {4, "Copied"},     {5, "Merge conflict"},
        {9, std::nullopt}, {-1, std::nullopt},
        {6, std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [kind, label] : cases) {
        // The -99 only stands in for an absent kind in the failure message. It is not in the
        // table, so it cannot be mistaken for the -1 case.
        EXPECT_EQ(tov::FileChangeKindText::Label(kind), label) << kind.value_or(-99);
        EXPECT_EQ(tov::FileChange{.kind = kind}.kind_label(), label);
    }
    // The number is what goes into the JSON, so renumbering the kinds would change the meaning of
    // documents already written.
    EXPECT_EQ(tov::FileChangeKind::conflicted, 5);
}

TEST(DesktopSessionRecords, RoundChangesNest) {
    const auto round = read_as<tov::RoundFileChanges>(
        R"({"net":[{"path":"a","kind":0}],"commands":[{"callId":"c","command":"make","files":[]}]})");
    // The size checks stop the test before an element that is not there is indexed.
    ASSERT_EQ(round.net.size(), 1u);
    EXPECT_EQ(round.net[0].kind_label(), "Added");
    ASSERT_EQ(round.commands.size(), 1u);
    EXPECT_TRUE(round.commands[0].files.empty());
    EXPECT_FALSE(round.incomplete);
    // Members missing from the input come back with their defaults, such as added 0 and an empty
    // lines list, so the output is longer than what was read.
    EXPECT_EQ(
        TovWebJsonContext::Write(round),
        R"({"net":[{"path":"a","added":0,"removed":0,"lines":[],"kind":0,"countsUnavailable":false}],)"
        R"("commands":[{"callId":"c","command":"make","files":[]}],"incomplete":false})");
    // One wrong kind inside a nested list refuses the whole document, not just that entry.
    EXPECT_FALSE(read_document<tov::RoundFileChanges>(R"({"net":[{"kind":"0"}]})",
                                                      Rules::desktop_commands()));
}

TEST(DesktopSessionRecords, SessionViewFromAMinimalObject) {
    // Both channels must give the same defaults, and ID and Project must work as well as the
    // lower-case names. The title and state are the defaults that are not empty.
    for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
        for (const char* json :
             {R"({"id":"s1","project":"/p"})", R"({"ID":"s1","Project":"/p"})"}) {
            const auto view = read_as<tov::SessionView>(json, rules);
            EXPECT_EQ(view.id, "s1");
            EXPECT_EQ(view.project, "/p");
            EXPECT_EQ(view.title, "Session");
            EXPECT_EQ(view.state, "idle");
            EXPECT_TRUE(view.background_tasks.empty());
            EXPECT_TRUE(view.pending.empty());
            EXPECT_FALSE(view.allow_always);
            EXPECT_FALSE(view.cost);
            EXPECT_FALSE(view.failed_row);
            EXPECT_FALSE(view.question);
            EXPECT_TRUE(view.is_empty_draft());
            EXPECT_TRUE(view.uses_agent_title());
            // With no working directory given, the project takes its place.
            EXPECT_EQ(view.effective_working_directory(), "/p");
        }
        // Nothing is required on the desktop.
        EXPECT_EQ(read_as<tov::SessionView>("{}", rules).title, "Session");
    }
    // The constructor's form: 49 members, no computed one.
    const std::string written =
        TovWebJsonContext::Write(read_as<tov::SessionView>(R"({"id":"s1","project":"/p"})"));
    // The beginning, one run from the middle and the end are compared, not the whole text. A
    // change among the other members would pass unnoticed here.
    EXPECT_TRUE(written.starts_with(
        R"({"id":"s1","project":"/p","backgroundTasks":[],"currentTask":null,)"))
        << written;
    EXPECT_NE(written.find(R"("title":"Session","choice":null,"next":null,"state":"idle",)"),
              std::string::npos);
    EXPECT_TRUE(written.ends_with(
        R"("pending":[],"hookId":null,"activeHookName":null,"activeHookIteration":0,)"
        R"("activeHookMaxIterations":0})"))
        << written;
    // The derived values are left out of the session's own JSON; the probe's computed verb is what
    // prints them.
    for (const char* computed :
         {"isRoutine", "isGit", "usesAgentTitle", "effectiveWorkingDirectory", "isEmptyDraft"})
        EXPECT_EQ(written.find(computed), std::string::npos) << computed;
}

// Unlike a feed row's images, where null stays distinct from an empty list, null here becomes an
// empty list. The draft check then sees nothing pending and no background tasks.
TEST(DesktopSessionRecords, NullListsAreEmptyLists) {
    const auto view = read_as<tov::SessionView>(
        R"({"id":"s","project":"/p","pending":null,"backgroundTasks":null})");
    EXPECT_TRUE(view.pending.empty());
    EXPECT_TRUE(view.background_tasks.empty());
    EXPECT_TRUE(view.is_empty_draft());
}

TEST(DesktopSessionRecords, RolesAndTitles) {
    struct Case {
        std::optional<std::string> role;
        bool routine, git;
    };
    // Roles are compared exactly: another case or a stray space makes an ordinary session, which
    // uses the agent's title just as one without a role does.
    const Case cases[] = {
        {"routine", true, false}, {"git", false, true},         {"Routine", false, false},
        {"GIT", false, false},    {" git", false, false},       {"git ", false, false},
        {"", false, false},       {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        tov::SessionView view;
        view.role = c.role;
        EXPECT_EQ(view.is_routine(), c.routine) << c.role.value_or("(none)");
        EXPECT_EQ(view.is_git(), c.git) << c.role.value_or("(none)");
        EXPECT_EQ(view.uses_agent_title(), !c.routine && !c.git) << c.role.value_or("(none)");
    }
    // Keys named after the computed members change nothing.
    const auto view = read_as<tov::SessionView>(
        R"({"role":"Routine","isRoutine":true,"IsGit":true,"USESAGENTTITLE":false,"effectiveWorkingDirectory":"/x"})");
    EXPECT_FALSE(view.is_routine());
    EXPECT_FALSE(view.is_git());
    EXPECT_TRUE(view.uses_agent_title());
    // The input has neither a project nor a working directory, so the result is empty; the "/x"
    // given under the derived name is ignored.
    EXPECT_EQ(view.effective_working_directory(), "");
}

TEST(DesktopSessionRecords, EffectiveWorkingDirectory) {
    // Only a directory that is absent, empty or all white space gives way to the project, and
    // no-break spaces and line separators count as white space. Any other value is returned
    // untouched, including spaces at its ends.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/p"}, {"", "/p"},     {"   ", "/p"},  {"\t\u00a0\u2028", "/p"},
        {"/w", "/w"},         {"/w ", "/w "}, {" /w", " /w"},
    };
    for (const auto& [directory, effective] : cases) {
        tov::SessionView view;
        view.project = "/p";
        view.working_directory = directory;
        EXPECT_EQ(view.effective_working_directory(), effective) << directory.value_or("(none)");
    }
}

TEST(DesktopSessionRecords, EmptyDraft) {
    // Each case starts from a new view, so a change made by one case cannot decide the result of
    // the next.
    const auto fresh = [] {
        tov::SessionView view;
        view.id = "s";
        view.project = "/p";
        return view;
    };
    EXPECT_TRUE(fresh().is_empty_draft());
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything; one
        // that did would not convert to it.
        void (*change)(tov::SessionView&);
        bool draft;
    };
    // Each case changes one thing about a fresh draft, except the last, which changes several that
    // must not matter together. Presence alone can end a draft, as an empty agent id or a default
    // retry message does, and the state must be exactly idle. An error does not end it.
    const Case cases[] = {
        {"routine", [](tov::SessionView& v) { v.role = "routine"; }, false},
        {"git", [](tov::SessionView& v) { v.role = "git"; }, false},
        {"other role", [](tov::SessionView& v) { v.role = "helper"; }, true},
        {"archived", [](tov::SessionView& v) { v.archived = true; }, false},
        {"archive transfer", [](tov::SessionView& v) { v.archive_transfer_pending = true; }, false},
        {"history", [](tov::SessionView& v) { v.has_history = true; }, false},
        {"replay", [](tov::SessionView& v) { v.needs_replay = true; }, false},
        {"empty agent id", [](tov::SessionView& v) { v.agent_id = ""; }, false},
        {"one row", [](tov::SessionView& v) { v.count = 1; }, false},
        {"running", [](tov::SessionView& v) { v.state = "running"; }, false},
        {"Idle", [](tov::SessionView& v) { v.state = "Idle"; }, false},
        {"empty state", [](tov::SessionView& v) { v.state = ""; }, false},
        {"pending", [](tov::SessionView& v) { v.pending.push_back({.key = "k", .text = "t"}); },
         false},
        {"retry", [](tov::SessionView& v) { v.retry_message = tov::PendingMessage{}; }, false},
        {"question", [](tov::SessionView& v) { v.question = tov::Permission{}; }, false},
        {"background task",
         [](tov::SessionView& v) {
             v.background_tasks.push_back({"t", "sleep 9"});
         },
         false},
        {"error", [](tov::SessionView& v) { v.error = "boom"; }, true},
        {"title, model, usage, times",
         [](tov::SessionView& v) {
             // A name, a chosen model, usage, an activity time and a finished mark may all be
             // present while the session still counts as an empty draft.
             v.title = "Named";
             v.choice = tov::ModelChoice{"p", "m", std::nullopt, std::nullopt};
             v.usage_turns = 4;
             v.last_activity_utc = tov::codec::UtcTime{};
             v.finished = tov::Attention{};
         },
         true},
    };
    for (const Case& c : cases) {
        tov::SessionView view = fresh();
        c.change(view);
        EXPECT_EQ(view.is_empty_draft(), c.draft) << c.what;
    }
}

// The text form gives the size in place of the bytes, so printing an attachment, for instance in a
// log or a failed check, does not reveal its content. The six characters here show up only as 6
// bytes.
TEST(DesktopSessionRecords, DraftAttachmentTextFormShowsNoContent) {
    std::ostringstream out;
    out << tov::DraftAttachment{"photo.png", {'s', 'e', 'c', 'r', 'e', 't'}};
    EXPECT_EQ(out.str(), "DraftAttachment { Name = photo.png, Data = 6 bytes }");
}

TEST(DesktopSessionRecords, Parity) {
    using testing::expect_parity;
    expect_parity(tov::FeedImage{"a.png", "img-1", 7});
    expect_parity(
        tov::FileChange{.path = "a", .added = 1, .removed = 2, .lines = {"+a", "-b"}, .kind = 5});
    expect_parity(tov::CommandFileChanges{
        "call-1", "make", {tov::FileChange{.path = "b", .counts_unavailable = true}}});
    // The text holds quotes, a line break and a letter outside ASCII, three things that JSON
    // writers can escape in different ways.
    tov::FeedRow row = tov::FeedRow::make("agent", "done \"quoted\"\n\u00e9", "completed");
    row.model = "gpt";
    row.scheduled = true;
    row.system_instruction = true;
    row.is_background_task_notice = true;
    // The fraction is 0.0012345 s, which takes seven decimal places, so a form cut to milliseconds
    // or microseconds would lose part of it.
    row.timestamp =
        tov::codec::UtcTime{std::chrono::seconds{1740816000} + std::chrono::nanoseconds{1234500}};
    row.index = 41;
    row.key = "m1";
    // The output is set but empty, which is not the same as unset; the hook iteration of 0 below
    // is a similar case.
    row.output = "";
    row.images = std::vector<tov::FeedImage>{{"x.png", "i", 0}};
    row.changes = std::vector<tov::FileChange>{{.path = "c", .kind = tov::FileChangeKind::renamed}};
    // This fills both nested lists: a net change with only a path, and a command with no files, in
    // a round marked incomplete.
    row.round_changes = tov::RoundFileChanges{{{.path = "d"}}, {{"c2", "ls", {}}}, true};
    row.failed_connection = "conn";
    row.failed_provider = "prov";
    row.hook_name = "lint";
    row.hook_iteration = 0;
    row.hook_max_iterations = 2;
    expect_parity(row);
    expect_parity(tov::FeedRow::make("end", "Boom", "error"));
    // Only some of the optional members are set, so this message mixes present and absent ones,
    // unlike the filled feed row above.
    expect_parity(tov::PendingMessage{.key = "k",
                                      .text = " t ",
                                      .attachments = {{"a", "h"}},
                                      .scheduled = true,
                                      .hook_iteration = 1});
}

}  // namespace
}  // namespace brelk::desktop
