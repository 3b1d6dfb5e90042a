/*
 * Turns the words of a command line into a request, and a host reply into printed text. The first
 * word, and for most commands the second, picks a function that takes its options out of a shared
 * argument list by name, treats what is left as positionals and builds the JSON command from both.
 * Each host request also carries the reply format that format_reply later switches on, so command
 * and output are paired here. A failed step returns at once with an error, before any request
 * exists. The only input read is a commit description, through the reader the caller passes in.
 */
#include "brelk/cli/commands.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::cli::commands {

namespace {

using common::text::is_blank;

// The result has no value type of its own, so the same helper can return from functions whose
// Result types differ, such as entry_id, count and parse.
std::unexpected<Error> usage(std::string text) { return fail(ErrorKind::Input, std::move(text)); }

// The arguments after the command words: options with a value, flags and positionals.
class Arguments {
  public:
    // Keeps a view of the words, not a copy, so the caller's strings must outlive this object.
    explicit Arguments(std::span<const std::string> args) : args_(args) {}

    // The value of `--name VALUE` or `--name=VALUE`, taken out; the last one wins.
    Result<std::optional<std::string>> value(std::string_view name) {
        // Earlier duplicates are marked as taken too, so `--limit 5 --limit 9` gives 9 and leaves
        // no stray word for positionals(). Success with an empty optional means the option was not
        // given; `--limit=` gives an empty string instead.
        auto all = values(name);
        if (!all) return std::unexpected(all.error());
        if (all->empty()) return std::nullopt;
        return std::move(all->back());
    }

    // Every value of a repeated option, taken out, in order.
    Result<std::vector<std::string>> values(std::string_view name) {
        // The equals sign is part of the prefix, so looking for `--description` does not match
        // `--description-file=F`.
        const std::string joined = std::string(name) + "=";
        std::vector<std::string> found;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            // Words taken by an earlier lookup are skipped, so a value that looks like an option
            // is not read again as one. This makes the order of lookups matter.
            if (used(i)) continue;
            const std::string& arg = args_[i];
            if (arg == name) {
                // The next word is taken as the value even when it starts with dashes, unless an
                // earlier lookup has it. In `--title --worktree P`, commit_draft looks up the
                // worktree first and takes the last two words, so `--title` then reports a missing
                // value.
                if (i + 1 >= args_.size() || used(i + 1))
                    return usage("Option '" + arg + "' needs a value.");
                used_.push_back(i);
                used_.push_back(i + 1);
                // The extra step moves past the value, so the loop does not test it as an option.
                found.push_back(args_[++i]);
            } else if (arg.starts_with(joined)) {
                used_.push_back(i);
                found.push_back(arg.substr(joined.size()));
            }
        }
        return found;
    }

    bool flag(std::string_view name) {
        bool found = false;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (!used(i) && args_[i] == name) {
                // The loop goes on after a match so that a repeated flag is taken out completely;
                // a leftover copy would be refused by positionals() as unknown.
                used_.push_back(i);
                found = true;
            }
        }
        return found;
    }

    // What is left, in order; an option left over is an error.
    Result<std::vector<std::string>> positionals() {
        // Call this after the command's options and flags have been looked up: anything not yet
        // taken that starts with two dashes is refused here. That is also how a misspelt option
        // gets reported.
        std::vector<std::string> out;
        bool literal = false;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (used(i)) continue;
            const std::string& arg = args_[i];
            // The first bare `--` is dropped and the leftover words after it are plain text:
            // `brelk msg post -- --wake up` posts "--wake up". Words with a single dash are
            // positionals in either case.
            if (!literal && arg == "--") {
                literal = true;
                continue;
            }
            if (!literal && arg.starts_with("--")) return usage("Unknown option '" + arg + "'.");
            out.push_back(arg);
        }
        return out;
    }

  private:
    bool used(std::size_t i) const {
        return std::find(used_.begin(), used_.end(), i) != used_.end();
    }

    // Words are not removed from the view; their positions are recorded in used_. Positions
    // therefore stay stable between lookups, and the check for a following value still sees the
    // original neighbours.
    std::span<const std::string> args_;
    std::vector<std::size_t> used_;
};

Result<std::int64_t> entry_id(const std::string& text) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The parse must reach the end of the text, so "12x" is refused along with an empty string, a
    // number too large for 64 bits, zero and negatives. from_chars skips no spaces and takes no
    // plus sign, so " 12" and "+12" fail as well.
    if (error != std::errc{} || end != text.data() + text.size() || id <= 0) {
        return usage("Invalid board entry id '" + text + "'.");
    }
    return id;
}

Result<std::int32_t> count(const std::string& text, std::string_view option) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Unlike an entry id, zero is accepted here. The option name is passed in only for the
    // message.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) {
        return usage("Option '" + std::string(option) + "' needs a number, got '" + text + "'.");
    }
    return value;
}

// The positionals joined by spaces: `brelk msg post hello there` posts "hello there".
std::string joined(std::span<const std::string> words) {
    std::string out;
    for (const auto& word : words) {
        // The space goes in only once there is text before it, so the result has no leading space
        // even when the first word is empty.
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

constexpr std::int32_t kDefaultListLimit = 50;

// The --limit of a listing, 50 when not given.
Result<std::int32_t> list_limit(Arguments& args) {
    auto text = args.value("--limit");
    if (!text) return std::unexpected(text.error());
    // The outer Result says whether the option was well formed, the inner optional whether it was
    // given. Only an absent option gets the default; `--limit=` reaches count() and is refused.
    if (!*text) return kDefaultListLimit;
    return count(**text, "--limit");
}

// Declares `name` as the whole Result and leaves the calling function on error. The value is then
// `*name`, and for an optional one `**name`, while `if (*name)` asks whether the option was given.
// It expands to more than one statement, so it must not be the body of an if without braces.
#define BRELK_TRY(name, expression) \
    auto name = (expression);       \
    if (!name) return std::unexpected(name.error())

Result<Invocation> board(std::string_view verb, Arguments& args) {
    nlohmann::json command;
    if (verb == "read") {
        BRELK_TRY(kind, args.value("--kind"));
        BRELK_TRY(limit, list_limit(args));
        BRELK_TRY(rest, args.positionals());
        if (!rest->empty()) return usage("Usage: brelk board read [--kind K] [--limit N]");
        command = {{"action", tov::verbs::board_read}, {"boardQuery", {{"limit", *limit}}}};
        // The kind is added only when given, so the host can tell no filter from a filter. Its
        // text is passed on unchecked.
        if (*kind) command["boardQuery"]["kind"] = **kind;
        return HostRequest{std::move(command), ReplyFormat::board_entries};
    }
    if (verb == "grep") {
        BRELK_TRY(limit, list_limit(args));
        BRELK_TRY(rest, args.positionals());
        if (rest->empty()) return usage("Usage: brelk board grep <pattern> [--limit N]");
        // Several words form one pattern: `brelk board grep a b` sends the text "a b".
        command = {{"action", tov::verbs::board_grep}, {"text", joined(*rest)}, {"limit", *limit}};
        return HostRequest{std::move(command), ReplyFormat::board_entries};
    }
    if (verb == "unfold") {
        BRELK_TRY(rest, args.positionals());
        if (rest->size() != 1) return usage("Usage: brelk board unfold <id>");
        // The id is converted only after the count of positionals is known to be one, since
        // front() on an empty list is undefined.
        BRELK_TRY(id, entry_id(rest->front()));
        command = {{"action", tov::verbs::board_unfold}, {"entryId", *id}};
        return HostRequest{std::move(command), ReplyFormat::board_entry};
    }
    if (verb == "retract") {
        BRELK_TRY(reason, args.value("--reason"));
        BRELK_TRY(rest, args.positionals());
        if (rest->size() != 1) return usage("Usage: brelk board retract <id> [--reason R]");
        BRELK_TRY(id, entry_id(rest->front()));
        command = {{"action", tov::verbs::board_retract}, {"entryId", *id}};
        if (*reason) command["text"] = **reason;
        return HostRequest{std::move(command), ReplyFormat::board_retracted};
    }
    if (verb == "write") {
        BRELK_TRY(kind, args.value("--kind"));
        BRELK_TRY(summary, args.value("--summary"));
        BRELK_TRY(detail, args.value("--detail"));
        BRELK_TRY(rest, args.positionals());
        // Leftover words are refused here, which catches a summary without quotes: `--summary two
        // words` takes "two" and leaves "words".
        if (!*kind || !*summary || !rest->empty()) {
            return usage("Usage: brelk board write --kind K --summary S [--detail D]");
        }
        nlohmann::json write = {{"kind", **kind}, {"summary", **summary}};
        if (*detail) write["detail"] = **detail;
        command = {{"action", tov::verbs::board_write}, {"boardWrite", std::move(write)}};
        return HostRequest{std::move(command), ReplyFormat::board_written};
    }
    return usage("Unknown board command '" + std::string(verb) +
                 "'. Use read, grep, unfold, retract or write.");
}

Result<Invocation> messages(std::string_view verb, Arguments& args) {
    nlohmann::json command;
    if (verb == "peers") {
        BRELK_TRY(rest, args.positionals());
        if (!rest->empty()) return usage("Usage: brelk msg peers");
        // The JSON library reads a braced list of name and value pairs as an object, so the inner
        // braces give {"action": ...} and not an array.
        return HostRequest{{{"action", tov::verbs::msg_peers}}, ReplyFormat::peers};
    }
    if (verb == "read") {
        const bool direct = args.flag("--direct");
        BRELK_TRY(rest, args.positionals());
        if (!rest->empty()) return usage("Usage: brelk msg read [--direct]");
        // The session filter is the tool's own session, filled in when the command is sent.
        command = {{"action", tov::verbs::msg_read},
                   {"peerMessageQuery", {{"directOnly", direct}, {"limit", 0}}}};
        return HostRequest{std::move(command), ReplyFormat::messages};
    }
    if (verb == "post") {
        BRELK_TRY(rest, args.positionals());
        if (rest->empty()) return usage("Usage: brelk msg post <text>");
        command = {{"action", tov::verbs::msg_post}, {"text", joined(*rest)}};
        return HostRequest{std::move(command), ReplyFormat::message_posted};
    }
    if (verb == "send") {
        // The flag is taken out first, so it may stand anywhere: `brelk msg send s1 hello there
        // --wake` gives key "s1", text "hello there" and wakeIfIdle true. Left in, it would be
        // refused as an unknown option.
        const bool wake = args.flag("--wake");
        BRELK_TRY(rest, args.positionals());
        // At least two words are needed, the session and one word of text; this also keeps front()
        // and subspan(1) within bounds.
        if (rest->size() < 2) return usage("Usage: brelk msg send <session> <text> [--wake]");
        const std::span<const std::string> words(*rest);
        command = {{"action", tov::verbs::msg_send},
                   {"key", rest->front()},
                   {"text", joined(words.subspan(1))},
                   {"wakeIfIdle", wake}};
        return HostRequest{std::move(command), ReplyFormat::message_sent};
    }
    return usage("Unknown msg command '" + std::string(verb) + "'. Use peers, read, post or send.");
}

Result<Invocation> commit_draft(Arguments& args, const InputReader& read_input) {
    constexpr const char* kUsage =
        "Usage: brelk git commit-draft --worktree P --title T "
        "[--description D | --description-stdin | --description-file F]";
    BRELK_TRY(worktree, args.value("--worktree"));
    BRELK_TRY(title, args.value("--title"));
    BRELK_TRY(description, args.value("--description"));
    BRELK_TRY(file, args.value("--description-file"));
    const bool from_stdin = args.flag("--description-stdin");
    BRELK_TRY(rest, args.positionals());
    if (!*worktree || !*title || !rest->empty()) return usage(kUsage);
    // Each source that was given counts as one, an empty `--description=` included, so two or more
    // are refused instead of one silently winning.
    if (int(description->has_value()) + int(file->has_value()) + int(from_stdin) > 1) {
        return usage("Use only one of --description, --description-stdin and --description-file.");
    }
    std::string text = description->value_or(std::string());
    if (from_stdin || *file) {
        // Reading comes after the usage checks, so a mistyped command does not consume standard
        // input. With `--description-stdin` the file is known to be absent here, and the empty
        // optional tells the reader to use standard input.
        BRELK_TRY(read, read_input(*file));
        text = std::move(*read);
    }
    nlohmann::json draft = {
        {"worktreePath", **worktree}, {"title", **title}, {"description", text}};
    return HostRequest{
        {{"action", tov::verbs::git_commit_draft_set}, {"gitCommitDraft", std::move(draft)}},
        ReplyFormat::commit_draft};
}

Result<Invocation> run(Arguments& args) {
    constexpr const char* kUsage =
        "Usage: brelk run <path> [--input NAME=VALUE]... [--output-format text|json]";
    BRELK_TRY(inputs, args.values("--input"));
    BRELK_TRY(format, args.value("--output-format"));
    BRELK_TRY(rest, args.positionals());
    if (rest->size() != 1) return usage(kUsage);
    RunRequest request;
    request.path = rest->front();
    if (*format && **format != "text" && **format != "json") {
        return usage("Unknown output format '" + **format + "'. Use text or json.");
    }
    // Without the option the output is text; both tests are needed because the optional may be
    // empty.
    request.json_output = *format && **format == "json";
    for (const std::string& input : *inputs) {
        // The split is at the first equals sign, so `query=a=b` gives the name "query" and the
        // value "a=b". `query=` is an empty value, while `=a` has no name and is refused. Repeated
        // names are kept in order.
        const auto equals = input.find('=');
        if (equals == std::string::npos || equals == 0)
            return usage("Input '" + input + "' is not NAME=VALUE.");
        request.inputs.emplace_back(input.substr(0, equals), input.substr(equals + 1));
    }
    return request;
}

#undef BRELK_TRY

std::string author_of(const tov::BoardEntry& entry) {
    // A blank title or session id counts as missing, so the line does not end up with an empty
    // author.
    if (entry.author_title && !is_blank(*entry.author_title)) return *entry.author_title;
    if (entry.session_id && !is_blank(*entry.session_id)) return *entry.session_id;
    return "peer";
}

std::string sender_of(const tov::PeerMessage& message) {
    // The id is shown even beside a title, since `msg send` takes a session and not a title.
    if (message.from_title && !is_blank(*message.from_title)) {
        return *message.from_title + " (" + message.from_session_id + ")";
    }
    return message.from_session_id;
}

std::string message_line(const tov::PeerMessage& message) {
    std::string line = "#" + std::to_string(message.id) + " " +
                       tov::codec::format_time(message.created_utc) + " " + sender_of(message);
    // A message without a recipient went to the whole project channel. A line reads "#7 <time>
    // Builder (s1) -> all: done".
    if (message.to_session_id) {
        line += " -> " + (message.to_title && !is_blank(*message.to_title)
                              ? *message.to_title + " (" + *message.to_session_id + ")"
                              : *message.to_session_id);
    } else {
        line += " -> all";
    }
    return line + ": " + message.body + "\n";
}

std::string peer_line(const tov::PeerSessionInfo& peer) {
    std::string line = peer.id + " [" + peer.state + "] " + peer.title;
    if (peer.role) line += " (role: " + *peer.role + ")";
    if (peer.current_task && !is_blank(*peer.current_task)) line += " - " + *peer.current_task;
    return line + "\n";
}

std::string terminal_line(const tov::TerminalSessionInfo& terminal) {
    std::string state = terminal.running ? "running" : "exited";
    // The code is added only for a terminal that has ended and reported one: "exited 2", or plain
    // "exited" without it.
    if (!terminal.running && terminal.exit_code) state += " " + std::to_string(*terminal.exit_code);
    return terminal.id + " [" + state + "] " + terminal.shell + " " + terminal.working_directory +
           " - " + terminal.title + "\n";
}

template <class T, class Line>
std::string lines(const std::optional<std::vector<T>>& items, std::string_view none, Line line) {
    // A list absent from the reply and an empty list print the same line, so the output is not
    // blank when there is nothing to show.
    if (!items || items->empty()) return std::string(none) + "\n";
    std::string out;
    for (const T& item : *items) out += line(item);
    return out;
}

}  // namespace

Result<Invocation> parse(std::span<const std::string> args, const InputReader& read_input) {
    // Help is recognised only as the first word; `brelk board --help` goes on to the board
    // commands as a verb and is refused there.
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help")
        return HelpRequest{};
    const std::string& group = args[0];
    if (group == "flows") {
        // `flows` and `run` are a single command word, so their arguments start one place earlier
        // than those of the grouped commands below.
        Arguments rest(args.subspan(1));
        auto paths = rest.positionals();
        if (!paths) return std::unexpected(paths.error());
        if (paths->size() != 1) return usage("Usage: brelk flows <path>");
        return FlowsRequest{paths->front()};
    }
    if (group == "run") {
        Arguments rest(args.subspan(1));
        return run(rest);
    }
    // This check must stay ahead of the lines below: subspan(2) and args[1] are undefined with
    // fewer than two words. Exactly two words leave an empty argument list, which is valid.
    if (args.size() < 2) return usage(usage_text());
    Arguments rest(args.subspan(2));
    if (group == "board") return board(args[1], rest);
    if (group == "msg") return messages(args[1], rest);
    if (group == "terminal" && args[1] == "list") {
        auto extra = rest.positionals();
        if (!extra) return std::unexpected(extra.error());
        if (!extra->empty()) return usage("Usage: brelk terminal list");
        return HostRequest{{{"action", tov::verbs::terminal_list}}, ReplyFormat::terminals};
    }
    if (group == "git" && args[1] == "commit-draft") return commit_draft(rest, read_input);
    return usage("Unknown command '" + group + " " + args[1] + "'.\n" + usage_text());
}

std::string entry_line(const tov::BoardEntry& entry) {
    std::string line = "#" + std::to_string(entry.id);
    // Other freshness values add no mark. A full line can read "#12 [STALE] FACT by Builder: port
    // is fixed (detail: brelk board unfold 12)".
    if (entry.freshness == "stale") line += " [STALE]";
    if (entry.freshness == "archive") line += " [ARCHIVE]";
    if (entry.retracted) line += " [RETRACTED]";
    line += " " + entry.kind + " by " + author_of(entry);
    if (entry.author_model && !is_blank(*entry.author_model))
        line += " (" + *entry.author_model + ")";
    line += ": " + entry.summary;
    if (entry.has_detail) line += " (detail: brelk board unfold " + std::to_string(entry.id) + ")";
    return line;
}

std::string format_reply(ReplyFormat format, const tov::CommandReply& reply) {
    // There is no default case, so a compiler that checks enum switches can warn when a new format
    // is left out. The return after the switch covers values outside the enum.
    switch (format) {
        case ReplyFormat::board_entries:
            return lines(reply.board_entries, "No board entries.",
                         [](const tov::BoardEntry& e) { return entry_line(e) + "\n"; });
        case ReplyFormat::board_entry: {
            if (!reply.board_entry) return "\n";
            const tov::BoardEntry& e = *reply.board_entry;
            std::string out = entry_line(e) + "\n";
            out += "Created: " + tov::codec::format_time(e.created_utc) + "\n";
            if (e.retracted) {
                out += "Retracted by " + e.retracted_by.value_or("user");
                if (e.retract_reason) out += ": " + *e.retract_reason;
                out += "\n";
            }
            // The detail follows a blank line, which sets it apart from the header lines.
            if (e.detail && !e.detail->empty()) out += "\n" + *e.detail + "\n";
            return out;
        }
        case ReplyFormat::board_written:
            return reply.board_entry ? "Posted " + entry_line(*reply.board_entry) + "\n"
                                     : "Posted.\n";
        case ReplyFormat::board_retracted:
            return "Retracted #" + reply.id.value_or("?") + ".\n";
        case ReplyFormat::peers:
            return lines(reply.peers, "No peer sessions.", peer_line);
        case ReplyFormat::messages:
            return lines(reply.peer_messages, "No messages.", message_line);
        case ReplyFormat::message_posted:
            return "Posted message #" + reply.id.value_or("?") + " to the project channel.\n";
        case ReplyFormat::message_sent: {
            std::string to = "?";
            // The recipient comes from the reply and not from the command line, so a session's
            // title can be shown. It stays "?" when the reply has no message or no recipient.
            if (reply.peer_message && reply.peer_message->to_session_id) {
                to = reply.peer_message->to_title && !is_blank(*reply.peer_message->to_title)
                         ? *reply.peer_message->to_title + " (" +
                               *reply.peer_message->to_session_id + ")"
                         : *reply.peer_message->to_session_id;
            }
            return "Sent message #" + reply.id.value_or("?") + " to " + to +
                   (reply.accepted ? " (delivered).\n" : " (queued until the session reads it).\n");
        }
        case ReplyFormat::terminals:
            return lines(reply.terminals, "No terminals.", terminal_line);
        case ReplyFormat::commit_draft:
            if (!reply.git_commit_draft) return "Commit draft stored.\n";
            return "Commit draft stored for " + reply.git_commit_draft->worktree_path + ": " +
                   reply.git_commit_draft->title + "\n";
    }
    return "\n";
}

std::string usage_text() {
    // Adjacent literals join into one string, so a line split in the source prints as one. This
    // text is kept by hand: a new command needs an entry here as well as in parse().
    return "brelk: the shared board, peer messages and project flows of TOV sessions.\n"
           "\n"
           "Usage:\n"
           "  brelk board read [--kind K] [--limit N]\n"
           "  brelk board grep <pattern>            (\"a&b,c&d\": all of a and b, or all of c and "
           "d)\n"
           "  brelk board unfold <id>\n"
           "  brelk board retract <id> [--reason R]\n"
           "  brelk board write --kind K --summary S [--detail D]\n"
           "                                         (kinds: FACT, OBSERVED, FAIL, CLAIM, "
           "PATCH_SUMMARY)\n"
           "  brelk msg peers\n"
           "  brelk msg read [--direct]\n"
           "  brelk msg post <text>\n"
           "  brelk msg send <session> <text> [--wake]\n"
           "  brelk terminal list\n"
           "  brelk git commit-draft --worktree P --title T [--description D | --description-stdin "
           "|\n"
           "                         --description-file F]\n"
           "  brelk flows <path>                    the flow's inputs, result and diagnostics\n"
           "  brelk run <path> [--input NAME=VALUE]... [--output-format text|json]\n";
}

}  // namespace brelk::cli::commands
