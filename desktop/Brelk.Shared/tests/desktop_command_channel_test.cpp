// The command channel: the envelope the desktop writes for every action, the
// reply it reads back, and the small bodies and answers of the stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "brelk/desktop/tov_json_context.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "probe_process.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

using tov::TovCommand;

// The body of a command made from a project and a verb alone.
constexpr std::string_view kHistoryBody =
    R"({"project":"/home/u/p","action":"history","attachments":[],"ancestry":[],"logLevel":null,)"
    R"("session":null,"text":null,"key":null,"choice":null,"access":null,"secret":null,"connection":null,)"
    R"("allProjects":false,"marked":false,"context":null,"accessVersion":null,"offset":0,"limit":50,)"
    R"("flowPath":null,"runId":null,"nodeId":null,"inputs":null,"variables":null,"breakpoints":null,)"
    R"("triggerSource":null,"triggerId":null,"trigger":null,"hook":null,"hookId":null,"enabled":null,)"
    R"("wait":false,"title":null,"usageQuery":null,"boardWrite":null,"boardQuery":null,"entryId":null,)"
    R"("peerMessage":null,"peerMessageQuery":null,"wakeIfIdle":false,"workingDirectory":null,)"
    R"("baseBranch":null,"terminalCreate":null,"gitCreateWorktree":null,"gitMerge":null,)"
    R"("gitRemoveWorktree":null,"gitCleanArtifacts":null,"gitScratchClean":null,"gitAction":null,)"
    R"("gitCommitDraft":null,"roleSkillWrite":null,"roleSkillReset":null,"commandPolicy":null})";

// The keys of a body's outer object in their order, repeats kept.
std::vector<std::string> top_level_keys(const std::string& body) {
    // The scan works on the text itself because a JSON object in memory usually keeps one entry
    // per name, which would hide a key written twice. It expects well-formed input and does not
    // validate it.
    std::vector<std::string> keys;
    int depth = 0;
    // This is true just where a key of the outer object may start: after its opening brace or
    // after a comma at depth 1. For {"a":"b","c":1} it lets "a" and "c" through, while "b" comes
    // when the flag is already down.
    bool key_next = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {
            std::string text;
            for (++i; i < body.size() && body[i] != '"'; ++i) {
                if (body[i] == '\\') ++i;
                text += body[i];
            }
            if (depth == 1 && key_next) keys.push_back(text);
            key_next = false;
        } else if (c == '{' || c == '[') {
            ++depth;
            // Opening anything nested lowers the flag, so its strings are not taken for outer
            // keys. The next comma at depth 1 raises it again.
            key_next = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            key_next = true;
        }
    }
    return keys;
}

TEST(DesktopCommandChannel, BodyOfAProjectAndAVerb) {
    const TovCommand command = TovCommand::For("/home/u/p", "history");
    const std::string body = TovWebJsonContext::Write(command);
    // The whole text is compared, so a new member, another default or another order requires a
    // change to kHistoryBody and to the key count below.
    EXPECT_EQ(body, kHistoryBody);
    EXPECT_EQ(top_level_keys(body).size(), 52u);
    // The host reads it back as the same command.
    const auto host = TovCommand::deserialize(body);
    ASSERT_TRUE(host) << host.error().message;
    // Equality after the round trip shows that the nulls and defaults in the body mean the same as
    // members never set.
    EXPECT_TRUE(*host == command);
}

TEST(DesktopCommandChannel, SystemInstructionIsNeverWritten) {
    TovCommand command = TovCommand::For("/home/u/p", "history");
    command.system_instruction = true;
    // The flag must leave no trace: the body equals the one of a command that never had it set.
    EXPECT_EQ(TovWebJsonContext::Write(command), kHistoryBody);
    // Nor read: a body that carries the key leaves the flag down.
    const auto host =
        TovCommand::deserialize(R"({"project":"/p","action":"send","systemInstruction":true})");
    ASSERT_TRUE(host) << host.error().message;
    EXPECT_FALSE(host->system_instruction);
}

TEST(DesktopCommandChannel, ContextZeroAndAbsent) {
    TovCommand command = TovCommand::For("/home/u/p", "provider-context-cap");
    EXPECT_NE(TovWebJsonContext::Write(command).find(R"("context":null,)"), std::string::npos);
    // Zero is a value of its own and must not be treated as "not set", or the receiver could not
    // tell a context of 0 from none.
    command.context = 0;
    const std::string body = TovWebJsonContext::Write(command);
    EXPECT_NE(body.find(R"("context":0,)"), std::string::npos) << body;
    // A context that came back as none would not equal 0, so this also checks the difference on
    // the reading side.
    EXPECT_EQ(TovCommand::deserialize(body)->context, 0);
}

TEST(DesktopCommandChannel, AttachmentsAndSecretOnlyInTheBody) {
    TovCommand command = TovCommand::For("/home/u/p", "send");
    command.session = "s1";
    command.text = "Look at these";
    // The bytes include a zero and 0xff, so content handled as a C string would be cut short and
    // content handled as text could be altered. The five bytes become YWJjAP8= in Base64, and an
    // empty file becomes an empty string, not null.
    command.attachments = {tov::DraftAttachment{"a.png", {'a', 'b', 'c', 0, 0xff}},
                           tov::DraftAttachment{"empty.txt", {}}};
    command.secret = tov::SecretText("sk-live-123");
    const std::string body = TovWebJsonContext::Write(command);
    EXPECT_NE(
        body.find(
            R"("attachments":[{"name":"a.png","data":"YWJjAP8="},{"name":"empty.txt","data":""}],)"),
        std::string::npos)
        << body;
    EXPECT_NE(body.find(R"("secret":"sk-live-123",)"), std::string::npos) << body;
    const auto host = TovCommand::deserialize(body);
    ASSERT_TRUE(host) << host.error().message;
    // The comparison covers the attachment bytes and the secret too, so both must survive the trip
    // through the body unchanged.
    EXPECT_TRUE(*host == command);
    // The command's text form shows neither the key nor the bytes.
    std::ostringstream shown;
    // Printing goes another way than the JSON writer. A command may end up in test output or a
    // log, so its text form must leave out the secret and the file contents.
    shown << command;
    EXPECT_EQ(shown.str().find("sk-live-123"), std::string::npos) << shown.str();
    EXPECT_EQ(shown.str().find("YWJjAP8="), std::string::npos) << shown.str();
    // The file name must still appear. Without this check, an empty text form would satisfy the
    // two lines above.
    EXPECT_NE(shown.str().find("a.png"), std::string::npos) << shown.str();
}

TEST(DesktopCommandChannel, EveryNestedRequestOnce) {
    // The action "everything" is an invented verb. Reading the body back succeeds below, so the
    // codec does not check verbs.
    TovCommand command = TovCommand::For("/home/u/p", "everything");
    command.choice = tov::ModelChoice{"openai", "gpt", "c1", "high"};
    command.access =
        tov::ProviderAccess{"openai", "OpenAI", std::nullopt, std::nullopt, false, false};
    command.trigger = tov::FlowTriggerView{};
    command.hook = tov::SessionHookView{};
    command.usage_query = tov::UsageQuery{};
    command.board_write = tov::BoardWriteRequest{};
    command.board_query = tov::BoardQuery{};
    command.peer_message = tov::PeerMessageRequest{};
    command.peer_message_query = tov::PeerMessageQuery{};
    command.terminal_create = tov::TerminalCreateRequest{};
    command.git_create_worktree = tov::GitWorktreeCreateRequest{};
    command.git_merge = tov::GitMergeRequest{};
    command.git_remove_worktree = tov::GitRemoveWorktreeRequest{};
    command.git_clean_artifacts = tov::GitCleanArtifactsRequest{};
    command.git_scratch_clean = tov::GitScratchCleanRequest{};
    command.git_action = tov::GitActionRequest{};
    command.git_commit_draft = tov::GitCommitDraftRequest{};
    command.role_skill_write = tov::RoleSkillWriteRequest{};
    command.role_skill_reset = tov::RoleSkillResetRequest{};
    command.command_policy = tov::CommandPolicyConfig::built_in();
    const std::string body = TovWebJsonContext::Write(command);
    // Filling a nested request may change the value of its key but not the list of keys. The same
    // names must appear in the same order as in the body where they are all null.
    EXPECT_EQ(top_level_keys(body), top_level_keys(std::string(kHistoryBody)));
    // The parsed form serves to check that each value is an object. Repeats are counted on the raw
    // text, because the parsed object holds each name once.
    const auto json = nlohmann::json::parse(body);
    for (const char* key : {"choice",
                            "access",
                            "trigger",
                            "hook",
                            "usageQuery",
                            "boardWrite",
                            "boardQuery",
                            "peerMessage",
                            "peerMessageQuery",
                            "terminalCreate",
                            "gitCreateWorktree",
                            "gitMerge",
                            "gitRemoveWorktree",
                            "gitCleanArtifacts",
                            "gitScratchClean",
                            "gitAction",
                            "gitCommitDraft",
                            "roleSkillWrite",
                            "roleSkillReset",
                            "commandPolicy"}) {
        EXPECT_TRUE(json.at(key).is_object()) << key;
        EXPECT_EQ(std::ranges::count(top_level_keys(body), std::string(key)), 1) << key;
    }
    const auto host = TovCommand::deserialize(body);
    ASSERT_TRUE(host) << host.error().message;
    // Most nested requests are default-made, so this mainly shows that an empty request comes back
    // as a present one and not as null.
    EXPECT_TRUE(*host == command);
}

TEST(DesktopCommandChannel, SmallBodies) {
    EXPECT_EQ(TovWebJsonContext::Write(tov::StopHostRequest{"/home/u/p", false}),
              R"({"project":"/home/u/p","onlyIdle":false})");
    // An empty project is written as an empty string, not as null.
    EXPECT_EQ(TovWebJsonContext::Write(tov::StopHostRequest{"", true}),
              R"({"project":"","onlyIdle":true})");
    // Both members are numbers filled by position, columns first, so swapping them would compile
    // and show up only in this text.
    EXPECT_EQ(TovWebJsonContext::Write(tov::TerminalResizeRequest{120, 32}),
              R"({"cols":120,"rows":32})");
}

// ---- Replies ---------------------------------------------------------------

tov::CommandReply read_reply(const std::string& body) {
    auto read = TovWebJsonContext::ReadReply(body);
    // The streamed text is evaluated only when the check fails, which is what makes reading
    // error() valid here: a successful result has none.
    EXPECT_TRUE(read) << body << ": " << read.error().message;
    // Only the reply part is moved out. The rows read beside it are taken by read_rows_of below.
    return read ? std::move(read->reply) : tov::CommandReply{};
}

// The rows of a reply that reads.
std::optional<std::vector<tov::FeedRow>> read_rows_of(const std::string& body) {
    // An empty result usually means the reply had no rows. A failed read also gives an empty
    // result, but by then the test has been marked as failed.
    auto read = TovWebJsonContext::ReadReply(body);
    EXPECT_TRUE(read) << body << ": " << read.error().message;
    return read ? std::move(read->rows) : std::nullopt;
}

TEST(DesktopCommandChannel, EmptyObjectIsAPlainRefusal) {
    // An empty object equals a default reply, so a missing "accepted" counts as not accepted.
    EXPECT_TRUE(read_reply("{}") == tov::CommandReply{});
    const auto accepted = read_reply(R"({"accepted":true})");
    EXPECT_TRUE(accepted.accepted);
    EXPECT_FALSE(accepted.requires_model);
    EXPECT_FALSE(accepted.error || accepted.id || accepted.view || accepted.rows);
}

TEST(DesktopCommandChannel, HostReplyReadsWhole) {
    tov::CommandReply sent = tov::CommandReply::success();
    // Members of several kinds are set: a text, a nested object and a list. The body is written by
    // the host's serializer and read by the desktop's reader, so both sides must agree on names
    // and forms.
    sent.id = "s1";
    sent.storage = tov::StorageSummary{100, 60, 30, 10, 0};
    sent.history = std::vector<tov::SavedSession>{
        tov::SavedSession{.id = "s1", .project = "/p", .title = "T"}};
    std::string body;
    sent.serialize(body);
    EXPECT_EQ(top_level_keys(body).size(), 41u);
    EXPECT_TRUE(read_reply(body) == sent) << body;
}

TEST(DesktopCommandChannel, RepliesByLetterCaseRepeatsAndUnknownParts) {
    const auto pascal =
        read_reply(R"({"Accepted":true,"RequiresModel":true,"ID":"s","Error":"No model."})");
    // Names match in any letter case, so "ID" and "Accepted" reach the same members as their usual
    // spelling.
    EXPECT_TRUE(pascal.accepted && pascal.requires_model);
    EXPECT_EQ(pascal.id, "s");
    EXPECT_EQ(pascal.error, "No model.");
    // A repeated name: the last value holds.
    const auto repeated =
        read_reply(R"({"accepted":true,"error":"a","Accepted":false,"error":null})");
    // "Accepted" counts as a repeat of "accepted" because case is ignored, so the later false
    // replaces true. The later null likewise clears the error "a".
    EXPECT_FALSE(repeated.accepted);
    EXPECT_FALSE(repeated.error);
    const auto unknown = read_reply(
        R"({"accepted":true,"storage":{"totalBytes":5,"future":{"x":[1,{"y":null}]},"tempBytes":"2"},"later":[]})");
    ASSERT_TRUE(unknown.storage);
    EXPECT_EQ(unknown.storage->total_bytes, 5);
    // This member comes after an unknown one with nested content, so it is found only if the
    // unknown value was skipped exactly to its end. Its number arrives as a string.
    EXPECT_EQ(unknown.storage->temp_bytes, 2);
    const auto board = read_reply(
        R"({"boardEntries":[{"id":"42","project":"/p","kind":"note","summary":"s","createdUtc":"2026-01-02T03:04:05Z"}]})");
    // The kind "note" is not one of BoardEntryKinds::All, and the entry still reads: kinds are not
    // checked at this point.
    ASSERT_TRUE(board.board_entries && board.board_entries->size() == 1);
    EXPECT_EQ(board.board_entries->at(0).id, 42);
    EXPECT_EQ(board.board_entries->at(0).freshness, "active");
}

TEST(DesktopCommandChannel, BadRepliesFailWhole) {
    struct Case {
        std::string body;
        std::string message;  // a part of the failure's text
    };
    // Apart from the null replies and broken JSON, most rows expect the path to the refused
    // member, down to a list index such as boardEntries[0]. Numbers may come as strings, but "4x2"
    // and "lots" are not numbers, and booleans accept neither text, numbers nor null.
    const Case cases[] = {
        {"null", "Empty host response."},
        {" null ", "Empty host response."},
        {R"({"accepted":"true"})", "$.accepted"},
        {R"({"requiresModel":1})", "$.requiresModel"},
        {R"({"accepted":null})", "$.accepted"},
        {R"({"requiresModel":null})", "$.requiresModel"},
        {R"({"rows":5})", "$.rows"},
        {R"({"error":7})", "$.error"},
        {R"({"storage":{"totalBytes":"lots"}})", "$.storage.totalBytes"},
        {R"({"boardEntries":[{"id":"4x2"}]})", "$.boardEntries[0].id"},
        {"[]", "invalid type"},
        {"", "EOF while parsing"},
        {R"({"accepted":true} x)", "trailing"},
    };
    for (const Case& c : cases) {
        const auto read = TovWebJsonContext::ReadReply(c.body);
        // ASSERT is needed here, since the next check reads an error that a successful result does
        // not have.
        ASSERT_FALSE(read) << c.body << " read";
        EXPECT_NE(read.error().message.find(c.message), std::string::npos)
            << c.body << ": " << read.error().message;
    }
}

TEST(DesktopCommandChannel, FailureKinds) {
    // A null reply is valid JSON without an answer in it, so it is reported as an I/O failure,
    // while a member of the wrong type is a parse failure.
    EXPECT_EQ(TovWebJsonContext::ReadReply("null").error().kind, ErrorKind::Io);
    EXPECT_EQ(TovWebJsonContext::ReadReply(R"({"accepted":1})").error().kind, ErrorKind::Parse);
    // 64u << 20 is 67108864, so the title alone fills 64 MiB and the 12 characters around it push
    // the body over the limit. The JSON is otherwise valid, so size is the sole reason to refuse
    // it.
    const auto huge =
        TovWebJsonContext::ReadReply(R"({"title":")" + std::string(64u << 20, 'a') + "\"}");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, ErrorKind::Parse);
    EXPECT_NE(huge.error().message.find("64 MiB"), std::string::npos) << huge.error().message;
}

TEST(DesktopCommandChannel, RowsReadAsFeedRows) {
    // The host's own rows, as its feed writes them.
    std::vector<tov::FeedRow> rows = {tov::FeedRow::make("user", "fix it"),
                                      tov::FeedRow::make("agent", "done", "ok")};
    // The change is given to the second row so that nested lists inside a row are covered as well.
    rows[1].changes = std::vector<tov::FileChange>{{.path = "a.cpp", .added = 2, .kind = 1}};
    tov::CommandReply sent = tov::CommandReply::success();
    // The reply carries its rows in raw form, so the typed rows are converted before sending.
    // Reading gives both: the raw ones in the reply and typed ones beside it.
    sent.rows = tov::raw_rows(rows);
    std::string body;
    sent.serialize(body);

    auto read = TovWebJsonContext::ReadReply(body);
    ASSERT_TRUE(read) << read.error().message;
    // The reply must still equal what was sent, so making typed rows may not use up or rewrite the
    // raw ones.
    EXPECT_TRUE(read->reply == sent);
    ASSERT_TRUE(read->rows);
    EXPECT_EQ(*read->rows, rows);

    // Without rows, or with `null`, there are none; an empty list stays empty.
    EXPECT_FALSE(read_rows_of(R"({"accepted":true})"));
    EXPECT_FALSE(read_rows_of(R"({"rows":null})"));
    const auto empty = read_rows_of(R"({"rows":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Any letter case, a `null` row left out, the last of repeated names.
    const auto cased =
        read_rows_of(R"({"ROWS":[{"Kind":"user","TEXT":"a"},null],"rows":[{"kind":"end"}]})");
    // A repeated list replaces the earlier one and is not added to it: the "ROWS" list is dropped
    // whole and just the "end" row remains.
    ASSERT_TRUE(cased && cased->size() == 1);
    EXPECT_EQ(cased->at(0).kind, "end");
    const auto kept = read_rows_of(R"({"rows":[{"Kind":"user","TEXT":"a"},null]})");
    // Two items go in and one comes out, because the null row is left out and does not become an
    // empty one.
    ASSERT_TRUE(kept && kept->size() == 1);
    EXPECT_EQ(kept->at(0).text, "a");
}

TEST(DesktopCommandChannel, RowsWithOneBadRowFailTheReply) {
    struct Case {
        std::string body;
        std::string message;  // a part of the failure's text
    };
    // The failures sit ever deeper, and each message must give the full path, such as
    // $.rows[0].roundChanges.commands[0].files. A change's kind is a number on the wire, which is
    // why the word "Added" is refused.
    const Case cases[] = {
        {R"({"accepted":true,"rows":[{"kind":"user"},{"kind":"tool","index":"x"}]})",
         "$.rows[1].index"},
        {R"({"rows":[{"kind":"tool","changes":[{"path":"a","kind":"Added"}]}]})",
         "$.rows[0].changes[0].kind"},
        {R"({"rows":[{"kind":"user"},7]})", "$.rows[1]"},
        {R"({"rows":[{"kind":"user","scheduled":null}]})", "$.rows[0].scheduled"},
        {R"({"rows":[{"kind":"agent","roundChanges":{"commands":[{"files":{}}]}}]})",
         "$.rows[0].roundChanges.commands[0].files"},
    };
    for (const Case& c : cases) {
        // A valid first row does not save the reply: one bad row fails the call, and no partial
        // list is returned.
        const auto read = TovWebJsonContext::ReadReply(c.body);
        ASSERT_FALSE(read) << c.body << " read";
        EXPECT_EQ(read.error().kind, ErrorKind::Parse);
        EXPECT_NE(read.error().message.find(c.message), std::string::npos)
            << c.body << ": " << read.error().message;
    }
}

TEST(DesktopCommandChannel, StopStatus) {
    struct Case {
        int status;
        std::optional<bool> stops;  // none: a failure
    };
    for (const Case& c :
         {Case{202, true}, Case{204, true}, Case{200, true}, Case{409, false},
          Case{500, std::nullopt}, Case{401, std::nullopt}, Case{302, std::nullopt}}) {
        const auto answer = TovWebJsonContext::StopStatus(c.status);
        // This asks whether an answer is expected, not what it is. For 409 the optional holds
        // false, so the case still takes this branch, and the value is compared below.
        if (c.stops) {
            ASSERT_TRUE(answer) << c.status << ": " << answer.error().message;
            EXPECT_EQ(*answer, *c.stops) << c.status;
        } else {
            ASSERT_FALSE(answer) << c.status;
            // The failure has to name the status it was given, so that 401 and 500 can be told
            // apart in the message.
            EXPECT_NE(answer.error().message.find(std::to_string(c.status)), std::string::npos)
                << answer.error().message;
        }
    }
    // With a reason phrase given, it follows the number in parentheses.
    EXPECT_EQ(TovWebJsonContext::StopStatus(500, "Internal Server Error").error().message,
              "Response status code does not indicate success: 500 (Internal Server Error).");
}

TEST(DesktopCommandChannel, ProbeVerbs) {
    using testing::run_tov_json_probe;
    const auto reply =
        run_tov_json_probe({"reply"}, R"({"Accepted":true,"storage":{"totalBytes":"10"}})");
    EXPECT_EQ(reply.exit_code, 0) << reply.err;
    EXPECT_TRUE(reply.out.starts_with(R"({"requiresModel":false,"accepted":true,"id":null,)"))
        << reply.out;
    EXPECT_NE(reply.out.find(R"("storage":{"totalBytes":10,)"), std::string::npos) << reply.out;
    // The probe prints two lines, the reply and then its rows. Without rows the second line is
    // null.
    EXPECT_TRUE(reply.out.ends_with("}\nnull\n")) << reply.out;

    // The second line: the rows as feed rows, written the desktop's way.
    const auto rows =
        run_tov_json_probe({"reply"}, R"({"rows":[{"KIND":"user","text":"hi","index":"3"}]})");
    EXPECT_EQ(rows.exit_code, 0) << rows.err;
    EXPECT_EQ(
        rows.out.substr(rows.out.find('\n') + 1),
        R"([{"kind":"user","text":"hi","model":null,"systemInstruction":false,"timestamp":null,"index":3,)"
        R"("key":null,"status":null,"output":null,"images":null,"changes":null,"roundChanges":null,)"
        R"("failedConnection":null,"failedProvider":null}])"
        "\n");
    // The first line still has the row as it was received, with its own letter case and the quoted
    // index.
    EXPECT_NE(rows.out.find(R"("rows":[{"KIND":"user","text":"hi","index":"3"}])"),
              std::string::npos)
        << rows.out;
    const auto bad_row = run_tov_json_probe({"reply"}, R"({"rows":[{"kind":"user"},{"kind":5}]})");
    EXPECT_EQ(bad_row.exit_code, 1);
    // Nothing is printed when a row is bad, so a caller never sees a first line that looks like
    // success.
    EXPECT_EQ(bad_row.out, "");
    EXPECT_NE(bad_row.err.find("$.rows[1].kind"), std::string::npos) << bad_row.err;

    const auto empty = run_tov_json_probe({"reply"}, "null");
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "Empty host response.\n");
    EXPECT_EQ(empty.out, "");

    const auto bad = run_tov_json_probe({"reply"}, R"({"accepted":"yes"})");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("$.accepted"), std::string::npos) << bad.err;

    struct Case {
        const char* code;
        int exit_code;
        const char* out;
    };
    // A 409 is a valid answer, so the probe exits with 0 and prints false. A 500 is a failure:
    // code 1, no output, and the status named in the error text.
    for (const Case& c : {Case{"202", 0, "true\n"}, Case{"204", 0, "true\n"},
                          Case{"409", 0, "false\n"}, Case{"500", 1, ""}}) {
        const auto stop = run_tov_json_probe({"stop-status", c.code});
        EXPECT_EQ(stop.exit_code, c.exit_code) << c.code;
        EXPECT_EQ(stop.out, c.out) << c.code;
        if (c.exit_code != 0) {
            EXPECT_NE(stop.err.find(c.code), std::string::npos) << stop.err;
        }
    }
    // An argument that is no number is a usage error with code 2, distinct from a refused status.
    EXPECT_EQ(run_tov_json_probe({"stop-status", "x"}).exit_code, 2);
}

// ---- Against a real host -----------------------------------------------------

class DesktopCommandChannelHost : public testing::RealHost {
  protected:
    // GoogleTest makes a new fixture for each test and runs its constructor before SetUp, so the
    // variables are in place by then. Each is set to an empty value.
    DesktopCommandChannelHost() {
        // The key reaches the host only through the body.
        host_environment_ = {"OPENAI_API_KEY=", "BRELK_CREDENTIAL_OPENAI="};
    }

    tov::CommandReply send(const TovCommand& command) {
        const std::string body = post(command);
        auto read = TovWebJsonContext::ReadReply(body);
        // This checks that the reply can be read, not that the command was accepted. A refusal
        // comes back to the caller, who has to look at its error.
        EXPECT_TRUE(read) << command.action << ": " << body << "\n" << read.error().message;
        return read ? std::move(read->reply) : tov::CommandReply{};
    }
};

TEST_F(DesktopCommandChannelHost, CommandsAreAcceptedAndTheirRepliesRead) {
    const auto created = send(TovCommand::For(project_.string(), "new"));
    // The refusal text is printed if no id came back; value_or covers a reply that has neither.
    ASSERT_TRUE(created.id) << created.error.value_or("");
    EXPECT_FALSE(created.error);

    auto history = TovCommand::For(project_.string(), "history");
    history.all_projects = true;
    const auto found = send(history);
    // The error is dereferenced only when this check fails, which is just when there is one.
    EXPECT_FALSE(found.error) << *found.error;
    EXPECT_TRUE(found.history);

    const auto storage = send(TovCommand::For(project_.string(), "storage-stats"));
    EXPECT_FALSE(storage.error) << *storage.error;
    // The next line reads through the optional, so a reply without a summary must end the test.
    ASSERT_TRUE(storage.storage);
    EXPECT_GE(storage.storage->total_bytes, 0);
}

TEST_F(DesktopCommandChannelHost, SavedConnectionHasTheKey) {
    // The host's dispatcher wants an absolute project folder with every verb.
    auto save = TovCommand::For(project_.string(), "provider-save");
    save.access = tov::ProviderAccess{"openai", "OpenAI", std::nullopt, std::nullopt, false, false};
    save.secret = tov::SecretText("sk-test-0123456789");
    const auto saved = send(save);
    ASSERT_FALSE(saved.error) << *saved.error;
    // The id in the reply is the link to the second half of the test, where the same connection is
    // looked up in the project view.
    ASSERT_TRUE(saved.id);

    const auto view = TovJsonContext::ReadProjectView(first_event_line());
    // Three things must hold before the view is used: the line was read, it was not null, and it
    // has a providers part. The order keeps each dereference behind its check.
    ASSERT_TRUE(view && *view && (*view)->providers);
    const auto& connections = (*view)->providers->connections;
    // The search compares the id member of each connection with the id from the save reply, so
    // other connections in the view do not matter.
    const auto connection = std::ranges::find(connections, *saved.id, &tov::ProviderConnection::id);
    // The iterator is dereferenced next, so a missing connection has to stop the test here.
    ASSERT_NE(connection, connections.end());
    EXPECT_TRUE(connection->key_slot) << "the host stored no key for the connection";
}

}  // namespace
}  // namespace brelk::desktop
