/*
 * Builds sample board data and an in-process send function, so a board view model can run without
 * a host. Fill puts the entries and messages into the reply table of an ImmediateSend, whose
 * Function goes to the view model; Snapshot then goes to Apply, which makes the view model ask for
 * them. Sessions, entries and messages share the same two session ids, so authors and targets line
 * up. Times are taken relative to BoardNow when the samples are built.
 */
#pragma once

// What the board views' tests and gallery show: a send that answers at once from a table of
// replies (and keeps every command), and a board of every kind of entry with a few messages.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board_tab_view_model.hpp"

namespace brelk::desktop::board_samples {

// Both ids are 32 lower-case hexadecimal digits, as IsSessionIdForm demands, so entries that carry
// them show a session link.
inline const std::string kSession = "0123456789abcdef0123456789abcdef";
inline const std::string kReviewer = "fedcba9876543210fedcba9876543210";

// The function it hands out keeps a pointer to this object, so the object must stay in place and
// outlive each holder of that function.
class ImmediateSend {
  public:
    std::map<std::string, tov::CommandReply> replies;  // by verb; others succeed
    std::vector<tov::TovCommand> sent;

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            // Recorded before the answer, because done may send a follow-up command at once: a
            // successful post triggers a board-read, and sent must list the post first.
            sent.push_back(command);
            const auto found = replies.find(command.action);
            done(found == replies.end() ? tov::CommandReply{} : found->second);
        };
    }
};

inline tov::BoardEntry Entry(std::int64_t id, std::string kind, std::string summary,
                             std::chrono::minutes age) {
    tov::BoardEntry entry;
    entry.id = id;
    entry.kind = std::move(kind);
    entry.summary = std::move(summary);
    entry.freshness = "active";
    entry.created_utc = BoardNow() - age;
    return entry;
}

// Newest first, as the host lists them.
inline std::vector<tov::BoardEntry> Entries() {
    using std::chrono::minutes;
    auto fact = Entry(14, "FACT", "build is green on main after the cache fix", minutes(5));
    fact.session_id = kSession;
    fact.author_title = "Builder";
    fact.author_model = "gpt-5-mini";
    auto fail = Entry(13, "FAIL", "arm64 tests time out in the network suite", minutes(42));
    fail.session_id = kReviewer;
    fail.author_title = "Reviewer";
    // With its detail already present, this row starts unfolded.
    fail.has_detail = true;
    fail.detail =
        "net/socket_test.cpp:88 waits 30 s for a peer that never connects;\n<b>markup stays as "
        "typed</b>";
    auto claim = Entry(12, "CLAIM", "taking the flaky login test", minutes(125));
    claim.session_id = "user";
    claim.author_title = "User";
    claim.author_model = "user";
    auto observed =
        Entry(11, "OBSERVED", "cache hit rate dropped to 40% since Monday", minutes(3 * 24 * 60));
    observed.freshness = "stale";
    observed.session_id = kSession;
    observed.author_title = "Builder";
    // No detail text comes with the flag, so this row starts folded and unfolding it has to send a
    // board-unfold command.
    observed.has_detail = true;
    // Without a session and an author title, this row's author falls back to "User" and it gets no
    // link.
    auto patch = Entry(10, "PATCH_SUMMARY", "moved the retry loop out of the socket reader",
                       minutes(40 * 24 * 60));
    patch.freshness = "archive";
    return {fact, fail, claim, observed, patch};
}

inline tov::PeerMessage Message(std::int64_t id, std::string from, std::string fromTitle,
                                std::optional<std::string> to, std::optional<std::string> toTitle,
                                std::string body) {
    tov::PeerMessage message;
    message.id = id;
    message.from_session_id = std::move(from);
    message.from_title = std::move(fromTitle);
    message.to_session_id = std::move(to);
    message.to_title = std::move(toTitle);
    message.body = std::move(body);
    // A higher id is a later message: id 1 is 29 minutes old, id 3 is 27. Ids above 30 would lie
    // in the future.
    message.created_utc = BoardNow() - std::chrono::minutes(30 - id);
    return message;
}

// Oldest first, as the host lists them.
inline std::vector<tov::PeerMessage> Messages() {
    return {
        Message(1, kSession, "Builder", std::nullopt, std::nullopt,
                "main builds again; please rebase before pushing."),
        Message(2, kSession, "Builder", kReviewer, "Reviewer",
                "can you look at the socket test timeout?"),
        Message(3, "user", "User", kReviewer, std::nullopt, "<i>plain text</i> stays as typed"),
    };
}

inline tov::ProjectView Snapshot() {
    tov::ProjectView view;
    view.board_revision = 3;
    view.messages_revision = 2;
    tov::SessionView builder;
    builder.id = kSession;
    builder.title = "Builder";
    tov::SessionView reviewer;
    reviewer.id = kReviewer;
    reviewer.title = "Reviewer";
    view.sessions = {builder, reviewer};
    return view;
}

// The replies are fixed per verb, so filters and searches return the same rows. Replies set for
// other verbs stay as they are.
inline void Fill(ImmediateSend& send) {
    send.replies["board-read"].board_entries = Entries();
    send.replies["msg-read"].peer_messages = Messages();
}

}  // namespace brelk::desktop::board_samples
