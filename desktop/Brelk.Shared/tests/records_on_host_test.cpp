// The board, peer-message, usage and terminal records between the desktop's
// codec and a real host: commands written the desktop's way, replies read the
// desktop's way, and the two request bodies of its own routes.
#include <gtest/gtest.h>

#include <string>

#include "brelk/desktop/terminal_routes.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

// Status 0 stands for a reply that was absent or too short to hold a status code.
struct HostAnswer {
    unsigned status = 0;
    std::string body;
};

// Adds two ways to talk to the host that RealHost starts. command() goes through post(), which
// fails the test unless the status is 200, so routes that answer 202 or 404 are called with
// post_to() instead.
class DesktopRecordsOnHost : public testing::RealHost {
  protected:
    // A POST to any route with the desktop's token.
    HostAnswer post_to(const std::string& target, const std::string& body) const {
        // Content-Length counts the bytes of the body, and token_ is filled by SetUp, so this
        // works only from within a running test.
        const std::string request =
            "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body;
        const auto raw = host_->http(request);
        EXPECT_TRUE(raw && raw->size() > 12);
        // "HTTP/1.1 " takes nine characters, so the three digits sit at positions 9 to 11 and a
        // usable reply is longer than 12. For "HTTP/1.1 404 ..." the call below reads 404.
        if (!raw || raw->size() <= 12) return {};
        // A reply without the blank line keeps its status and gets an empty body; otherwise the
        // body starts after the four characters of the separator.
        const auto head_end = raw->find("\r\n\r\n");
        return {static_cast<unsigned>(std::stoi(raw->substr(9, 3))),
                head_end == std::string::npos ? std::string() : raw->substr(head_end + 4)};
    }

    // The reply to the command as the desktop reads it.
    tov::CommandReply command(const tov::TovCommand& command) const {
        const std::string body = post(command);
        const auto reply = TovWebJsonContext::Read<tov::CommandReply>(body);
        // An EXPECT, since a gtest ASSERT cannot return from a function that gives a value. After
        // a failure the caller gets a default reply, and the test's own ASSERT on the member it
        // needs then stops it.
        EXPECT_TRUE(reply && *reply) << (reply ? "null" : reply.error().message) << "\n" << body;
        return reply && *reply ? **reply : tov::CommandReply{};
    }
};

TEST_F(DesktopRecordsOnHost, BoardEntriesAreStoredAsSentAndReadBack) {
    auto write = new_command("board-write");
    // The fields are positional: kind, summary and detail, then three values that come back as
    // session_id, author_title and author_model. Changing their order in the record would still
    // compile here, as they are all text.
    write.board_write = tov::BoardWriteRequest{
        "FACT", "Build passes on main", "make test: 412 passed", "user", "User", "user"};
    const auto written = command(write);
    ASSERT_TRUE(written.board_entry) << written.error.value_or("");
    const auto& entry = *written.board_entry;
    EXPECT_GT(entry.id, 0);
    EXPECT_EQ(entry.project, project_.string());
    EXPECT_EQ(entry.kind, "FACT");
    EXPECT_EQ(entry.summary, "Build passes on main");
    EXPECT_EQ(entry.session_id, "user");
    EXPECT_EQ(entry.author_title, "User");
    EXPECT_EQ(entry.author_model, "user");
    EXPECT_TRUE(entry.has_detail);
    EXPECT_EQ(entry.freshness, "active");
    EXPECT_FALSE(entry.retracted);

    auto read = new_command("board-read");
    read.board_query = tov::BoardQuery{};
    // Asks for the detail text, which is compared below; the reply to the write is checked just
    // for has_detail.
    read.board_query->include_detail = true;
    const auto listed = command(read);
    ASSERT_TRUE(listed.board_entries) << listed.error.value_or("");
    // Exactly one entry, because the fixture starts a host for each test and this test wrote once.
    ASSERT_EQ(listed.board_entries->size(), 1u);
    const auto& back = listed.board_entries->front();
    EXPECT_EQ(back.id, entry.id);
    EXPECT_EQ(back.detail, "make test: 412 passed");
    EXPECT_EQ(back.summary, entry.summary);
    EXPECT_EQ(back.created_utc, entry.created_utc);
}

TEST_F(DesktopRecordsOnHost, APostedMessageReadsAsAChannelMessage) {
    auto post_message = new_command("msg-post");
    // The two optional fields stay unset, and the message comes back as one that is not direct.
    post_message.peer_message = tov::PeerMessageRequest{
        "Who owns the parser?", "user", "User", std::nullopt, std::nullopt, false};
    const auto posted = command(post_message);
    ASSERT_TRUE(posted.peer_message) << posted.error.value_or("");
    EXPECT_EQ(posted.peer_message->body, "Who owns the parser?");
    EXPECT_EQ(posted.peer_message->from_session_id, "user");
    EXPECT_FALSE(posted.peer_message->is_direct());
    EXPECT_GT(posted.peer_message->id, 0);

    auto read = new_command("msg-read");
    read.peer_message_query = tov::PeerMessageQuery{};
    const auto listed = command(read);
    ASSERT_TRUE(listed.peer_messages) << listed.error.value_or("");
    ASSERT_EQ(listed.peer_messages->size(), 1u);
    // Compares whole records, so a member that differs between the reply to the post and the later
    // listing fails here.
    EXPECT_EQ(listed.peer_messages->front(), *posted.peer_message);
}

TEST_F(DesktopRecordsOnHost, UsageOfNothingIsAReportOfZeros) {
    auto stats = new_command("usage-stats");
    stats.usage_query = tov::UsageQuery{};
    // The offset is in minutes, so 300 is five hours. The range is not set in this query, yet the
    // report below names "7d" with daily buckets.
    stats.usage_query->time_zone_offset_minutes = -300;
    const auto reply = command(stats);
    ASSERT_TRUE(reply.usage) << reply.error.value_or("");
    EXPECT_EQ(reply.usage->range, "7d");
    EXPECT_EQ(reply.usage->bucket_granularity, "day");
    EXPECT_EQ(reply.usage->summary, tov::UsageSummary{});
    // With no tokens counted the rate has to be a plain zero: dividing zero by zero would give
    // NaN, which equals nothing, and this check would fail.
    EXPECT_EQ(reply.usage->summary.cache_token_rate(), 0.0);
}

TEST_F(DesktopRecordsOnHost, ATerminalIsCreatedResizedAndTheHostStopsWhenIdle) {
    auto create = new_command("terminal-create");
    // Positional again: folder, title, an optional left unset, then 120 columns and 32 rows.
    create.terminal_create =
        tov::TerminalCreateRequest{project_.string(), "Proj", std::nullopt, 120, 32};
    const auto created = command(create);
    ASSERT_TRUE(created.terminal) << created.error.value_or("");
    const auto& terminal = *created.terminal;
    EXPECT_EQ(terminal.title, "Proj");
    EXPECT_EQ(terminal.working_directory, project_.string());
    EXPECT_EQ(terminal.cols, 120);
    EXPECT_EQ(terminal.rows, 32);
    EXPECT_TRUE(terminal.running);
    EXPECT_FALSE(terminal.exit_code);
    EXPECT_GT(terminal.pid, 0);

    // Resizing has its own route and does not pass through /command. The new size differs from the
    // created one in both directions, so the listing below shows whether it took effect and
    // whether columns and rows were swapped.
    const auto resized = post_to(TerminalRoutes::Resize(terminal.id),
                                 TovWebJsonContext::Write(tov::TerminalResizeRequest{100, 30}));
    EXPECT_LT(resized.status, 300u) << resized.body;
    const auto listed = command(new_command("terminal-list"));
    ASSERT_TRUE(listed.terminals) << listed.error.value_or("");
    ASSERT_EQ(listed.terminals->size(), 1u);
    EXPECT_EQ(listed.terminals->front().cols, 100);
    EXPECT_EQ(listed.terminals->front().rows, 30);
    // An id that names no terminal reaches no other route.
    EXPECT_EQ(post_to(TerminalRoutes::Resize("../../stop"),
                      TovWebJsonContext::Write(tov::StopHostRequest{}))
                  .status,
              404u);

    // The terminal's id travels in the command's key member. Closing comes before the stop
    // request, so that the terminal is not left open when the host is asked to stop.
    auto close = new_command("terminal-close");
    close.key = terminal.id;
    EXPECT_TRUE(command(close).accepted);
    const auto stopped =
        post_to("/stop", TovWebJsonContext::Write(tov::StopHostRequest{project_.string(), true}));
    EXPECT_EQ(stopped.status, 202u) << stopped.body;
    // Waits for the host process to end with exit code 0. No request can follow in this test, so
    // the stop has to stay last.
    EXPECT_EQ(host_->wait_exit(), 0);
}

}  // namespace
}  // namespace brelk::desktop
