// The tool's command line and its printing of replies.
#include "brelk/cli/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace brelk::cli {
namespace {

using nlohmann::json;

// Parses a command line with a reader that touches neither disk nor standard input. The reader's
// answer shows which source was asked for: a path comes back as "file " plus the path, while no
// path gives the text in `input`.
Result<commands::Invocation> parse(std::vector<std::string> args,
                                   std::string input = "from stdin") {
    return commands::parse(args,
                           [input](const std::optional<std::string>& file) -> Result<std::string> {
                               // An absent file name means standard input, so "--description-file
                               // /s/d.txt" yields "file /s/d.txt" and --description-stdin yields
                               // "from stdin".
                               if (file) return "file " + *file;
                               return input;
                           });
}

// The command sent for the arguments, or the usage error text.
std::string sent(std::vector<std::string> args) {
    // Turns each outcome into one string, so that a table row can hold either a command or an
    // error. The "error: " prefix added here is what the table test looks for to tell the two
    // apart.
    auto invocation = parse(std::move(args));
    if (!invocation) return "error: " + invocation.error().message;
    const auto* host = std::get_if<commands::HostRequest>(&*invocation);
    // The fallback text is not JSON, so a row whose arguments parse to another kind of request
    // fails when the test parses it.
    return host ? host->command.dump() : "not a host command";
}

// Each row goes through sent() and must give either one JSON command or one exact usage message.
// The rows also fix the defaults: a board limit of 50, a message limit of 0, and false for
// directOnly and wakeIfIdle when their options are not given.
TEST(Commands, HostCommandsAndTheirArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string command;
    };
    // Options are taken wherever they stand, as "--limit 5" or "--limit=5", and the remaining
    // words are joined with one space: "look at", "this", "--wake" gives the text "look at this"
    // and wakeIfIdle true. After a bare "--" a word that starts with dashes is text. An option
    // that needs a value takes the next word even if it starts with a dash, so "--limit -1" is
    // refused as a bad number and not as an unknown option.
    const std::vector<Case> cases{
        {{"board", "read"}, R"({"action":"board-read","boardQuery":{"limit":50}})"},
        {{"board", "read", "--kind", "claim", "--limit=5"},
         R"({"action":"board-read","boardQuery":{"kind":"claim","limit":5}})"},
        {{"board", "grep", "a&b,c&d"}, R"({"action":"board-grep","limit":50,"text":"a&b,c&d"})"},
        {{"board", "unfold", "12"}, R"({"action":"board-unfold","entryId":12})"},
        {{"board", "retract", "3", "--reason", "done"},
         R"({"action":"board-retract","entryId":3,"text":"done"})"},
        {{"board", "write", "--kind", "FACT", "--summary", "s", "--detail", "d"},
         R"({"action":"board-write","boardWrite":{"detail":"d","kind":"FACT","summary":"s"}})"},
        {{"board", "write", "--summary", "s", "--kind", "PATCH_SUMMARY"},
         R"({"action":"board-write","boardWrite":{"kind":"PATCH_SUMMARY","summary":"s"}})"},
        {{"msg", "peers"}, R"({"action":"msg-peers"})"},
        {{"msg", "read"},
         R"({"action":"msg-read","peerMessageQuery":{"directOnly":false,"limit":0}})"},
        {{"msg", "read", "--direct"},
         R"({"action":"msg-read","peerMessageQuery":{"directOnly":true,"limit":0}})"},
        {{"msg", "post", "hello", "all"}, R"({"action":"msg-post","text":"hello all"})"},
        {{"msg", "send", "abc", "look at", "this", "--wake"},
         R"({"action":"msg-send","key":"abc","text":"look at this","wakeIfIdle":true})"},
        {{"msg", "send", "abc", "--", "--not-an-option"},
         R"({"action":"msg-send","key":"abc","text":"--not-an-option","wakeIfIdle":false})"},
        {{"terminal", "list"}, R"({"action":"terminal-list"})"},
        {{"git", "commit-draft", "--worktree", "/p", "--title", "T"},
         R"({"action":"git-commit-draft-set","gitCommitDraft":{"description":"","title":"T","worktreePath":"/p"}})"},
        {{"git", "commit-draft", "--worktree", "/p", "--title", "T", "--description", "D"},
         R"({"action":"git-commit-draft-set","gitCommitDraft":{"description":"D","title":"T","worktreePath":"/p"}})"},
        {{"git", "commit-draft", "--worktree", "/p", "--title", "T", "--description-stdin"},
         R"({"action":"git-commit-draft-set","gitCommitDraft":{"description":"from stdin","title":"T","worktreePath":"/p"}})"},
        {{"git", "commit-draft", "--worktree", "/p", "--title", "T", "--description-file",
          "/s/d.txt"},
         R"({"action":"git-commit-draft-set","gitCommitDraft":{"description":"file /s/d.txt","title":"T","worktreePath":"/p"}})"},
        // Usage errors.
        {{"board", "unfold", "x1"}, "error: Invalid board entry id 'x1'."},
        {{"board", "unfold"}, "error: Usage: brelk board unfold <id>"},
        {{"board", "read", "--limit", "-1"}, "error: Option '--limit' needs a number, got '-1'."},
        {{"board", "write", "--kind", "FACT"},
         "error: Usage: brelk board write --kind K --summary S [--detail D]"},
        {{"board", "write", "--kind"}, "error: Option '--kind' needs a value."},
        {{"board", "read", "--everything"}, "error: Unknown option '--everything'."},
        {{"board", "erase"},
         "error: Unknown board command 'erase'. Use read, grep, unfold, retract or write."},
        {{"msg", "send", "abc"}, "error: Usage: brelk msg send <session> <text> [--wake]"},
        {{"git", "commit-draft", "--worktree", "/p", "--title", "T", "--description", "D",
          "--description-stdin"},
         "error: Use only one of --description, --description-stdin and --description-file."},
    };
    for (const Case& c : cases) {
        // Names the row's arguments in a failure message, since all rows share the same two
        // expectations.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        if (c.command.starts_with("error: ")) {
            EXPECT_EQ(sent(c.args), c.command);
        } else {
            // Both sides are compared as parsed values, so key order and spacing in the table do
            // not matter, but a number written as text would: entryId must be 12, not "12".
            EXPECT_EQ(json::parse(sent(c.args)), json::parse(c.command));
        }
    }
}

// Covers the requests that carry no host command, each checked by the variant alternative that
// parse() returns. No arguments at all is a request for help, not a usage error.
TEST(Commands, FlowsRunAndHelp) {
    EXPECT_TRUE(std::holds_alternative<commands::HelpRequest>(*parse({})));
    EXPECT_TRUE(std::holds_alternative<commands::HelpRequest>(*parse({"--help"})));
    EXPECT_EQ(std::get<commands::FlowsRequest>(*parse({"flows", "a.brelkflow"})).path,
              "a.brelkflow");
    // Both spellings of --input are mixed here, on either side of another option, to show that
    // repeated inputs add up.
    const auto run = std::get<commands::RunRequest>(*parse(
        {"run", "f.brelkflow", "--input", "request=a=b", "--output-format", "json", "--input=x="}));
    EXPECT_EQ(run.path, "f.brelkflow");
    EXPECT_TRUE(run.json_output);
    // Only the first '=' of an input separates name from value: "request=a=b" gives "request" and
    // "a=b", and "x=" gives "x" with an empty value. The pairs keep the order of the command line.
    EXPECT_EQ(run.inputs,
              (std::vector<std::pair<std::string, std::string>>{{"request", "a=b"}, {"x", ""}}));
    EXPECT_FALSE(std::get<commands::RunRequest>(*parse({"run", "f"})).json_output);
    EXPECT_EQ(parse({"run", "f", "--output-format", "yaml"}).error().message,
              "Unknown output format 'yaml'. Use text or json.");
    // An empty value is accepted, but an empty name is refused.
    EXPECT_EQ(parse({"run", "f", "--input", "=v"}).error().message,
              "Input '=v' is not NAME=VALUE.");
    EXPECT_EQ(parse({"run"}).error().message,
              "Usage: brelk run <path> [--input NAME=VALUE]... [--output-format text|json]");
    // The message quotes all the words joined together. Only its start is compared, which leaves
    // the text after it free to change.
    EXPECT_TRUE(parse({"frobnicate", "now"})
                    .error()
                    .message.starts_with("Unknown command 'frobnicate now'."));
}

// Builds an entry with no author, session or detail, so each test sets just the field whose effect
// on the printed line it checks.
tov::BoardEntry entry(std::int64_t id, std::string freshness) {
    tov::BoardEntry e;
    e.id = id;
    e.kind = "FACT";
    e.summary = "tests pass";
    e.freshness = std::move(freshness);
    return e;
}

// The author shown falls back in steps: title with the model in brackets, then the session id,
// then the word "peer". The three entries take one step each. "active" prints no mark, while the
// other two freshness values appear in capitals.
TEST(Commands, EntriesOnePerLineMarkedByFreshness) {
    tov::CommandReply reply;
    reply.board_entries =
        std::vector<tov::BoardEntry>{entry(1, "active"), entry(2, "stale"), entry(3, "archive")};
    (*reply.board_entries)[0].author_title = "Parser";
    (*reply.board_entries)[0].author_model = "gpt-x";
    (*reply.board_entries)[1].session_id = "abc";
    (*reply.board_entries)[2].has_detail = true;
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::board_entries, reply),
              "#1 FACT by Parser (gpt-x): tests pass\n"
              "#2 [STALE] FACT by abc: tests pass\n"
              "#3 [ARCHIVE] FACT by peer: tests pass (detail: brelk board unfold 3)\n");
    // clear() leaves the optional set but its list empty, so this checks an empty answer and not a
    // reply without a list.
    reply.board_entries->clear();
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::board_entries, reply),
              "No board entries.\n");

    // A single entry starts with the same line as in the list, then adds the creation time, the
    // retraction and, after a blank line, the whole detail. The detail has no line end of its own,
    // so the final newline comes from the formatter.
    tov::CommandReply unfolded;
    unfolded.board_entry = entry(4, "active");
    unfolded.board_entry->detail = "line 1\nline 2";
    unfolded.board_entry->has_detail = true;
    unfolded.board_entry->retracted = true;
    unfolded.board_entry->retracted_by = "Parser";
    unfolded.board_entry->retract_reason = "obsolete";
    unfolded.board_entry->created_utc = tov::codec::UtcTime{} + std::chrono::seconds(1'800'000'000);
    // The expected time is made with format_time, so this test fixes where the time stands and not
    // how it is written.
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::board_entry, unfolded),
              "#4 [RETRACTED] FACT by peer: tests pass (detail: brelk board unfold 4)\n"
              "Created: " +
                  tov::codec::format_time(unfolded.board_entry->created_utc) +
                  "\n"
                  "Retracted by Parser: obsolete\n"
                  "\n"
                  "line 1\nline 2\n");
}

// Prints the session replies, with and without their optional parts.
TEST(Commands, PeersMessagesAndSends) {
    tov::CommandReply peers;
    // The second peer has neither of the last two values, so its line must end after the title,
    // without an empty "(role: )" or a trailing dash.
    peers.peers =
        std::vector<tov::PeerSessionInfo>{{"s1", "Parser", "running", "git", "merging"},
                                          {"s2", "Lexer", "idle", std::nullopt, std::nullopt}};
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::peers, peers),
              "s1 [running] Parser (role: git) - merging\ns2 [idle] Lexer\n");

    tov::CommandReply messages;
    tov::PeerMessage channel;
    channel.id = 1;
    channel.from_session_id = "s1";
    channel.from_title = "Parser";
    channel.body = "hello";
    // The copy shares sender, body and creation time with the channel message, so one `time` text
    // serves both expected lines.
    tov::PeerMessage direct = channel;
    direct.id = 2;
    // Without a title the sender is shown by the bare session id, "s1" in place of "Parser (s1)".
    // A message with no receiving session is printed as sent to "all".
    direct.from_title.reset();
    direct.to_session_id = "s2";
    direct.to_title = "Lexer";
    messages.peer_messages = std::vector<tov::PeerMessage>{channel, direct};
    const std::string time = tov::codec::format_time(channel.created_utc);
    EXPECT_EQ(
        commands::format_reply(commands::ReplyFormat::messages, messages),
        "#1 " + time + " Parser (s1) -> all: hello\n#2 " + time + " s1 -> Lexer (s2): hello\n");

    // This local hides the helper function sent() for the rest of the test.
    tov::CommandReply sent;
    sent.id = "2";
    sent.peer_message = direct;
    // The accepted flag alone chooses the ending: true prints "delivered", false prints that the
    // message waits in the queue.
    sent.accepted = true;
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::message_sent, sent),
              "Sent message #2 to Lexer (s2) (delivered).\n");
    sent.accepted = false;
    EXPECT_EQ(commands::format_reply(commands::ReplyFormat::message_sent, sent),
              "Sent message #2 to Lexer (s2) (queued until the session reads it).\n");
}

}  // namespace
}  // namespace brelk::cli
