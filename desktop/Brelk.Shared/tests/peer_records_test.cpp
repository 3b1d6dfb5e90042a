// Peer messages on the desktop: whether a message is direct, where the
// desktop writes that, and the query and request as it writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "parity.hpp"

namespace brelk::desktop {
namespace {

using namespace std::chrono_literals;

// The read result has two layers: it holds an error when the text can't be read, and an empty
// inner value when the text is `null`. Either one fails the test and yields a default message, so
// callers can chain `.is_direct()` without a check.
tov::PeerMessage read_message(std::string_view json) {
    const auto message = TovWebJsonContext::Read<tov::PeerMessage>(json);
    EXPECT_TRUE(message && *message) << (message ? "null" : message.error().message);
    return message && *message ? **message : tov::PeerMessage{};
}

// The blank targets include U+3000, a space outside ASCII, so a test for ASCII blanks alone would
// fail here. " s1 " counts as direct although it has blanks around it.
TEST(DesktopPeerRecords, DirectWhenTheTargetHoldsMoreThanWhiteSpace) {
    const struct {
        std::optional<std::string> target;
        bool direct;
    } cases[] = {
        {std::nullopt, false}, {"", false},  {"   ", false}, {"\t\n", false},
        {"\u3000", false},     {"s1", true}, {" s1 ", true}, {"\u00e9", true},
    };
    for (const auto& c : cases) {
        tov::PeerMessage message;
        message.to_session_id = c.target;
        EXPECT_EQ(message.is_direct(), c.direct) << c.target.value_or("(none)");
        const std::string written = TovWebJsonContext::Write(message);
        // The search text runs on into the next key, so it pins the place of `isDirect`, right
        // before `createdUtc`, as well as its value.
        EXPECT_NE(written.find(c.direct ? R"("isDirect":true,"createdUtc")"
                                        : R"("isDirect":false,"createdUtc")"),
                  std::string::npos)
            << written;
    }
}

// The flag is worked out from `to_session_id` each time. The desktop adds it on writing, the
// host's `serialize` leaves it out, and a value found in the input changes nothing.
TEST(DesktopPeerRecords, IsDirectIsWrittenByTheDesktopOnlyAndNeverRead) {
    tov::PeerMessage message;
    message.id = 3;
    message.project = "/p";
    message.from_session_id = "user";
    message.body = "hello";
    message.from_title = "User";
    message.to_session_id = "s1";
    message.to_title = "Fixer";
    message.created_utc = tov::codec::UtcTime{std::chrono::sys_days{2025y / 3 / 1}};
    EXPECT_EQ(
        TovWebJsonContext::Write(message),
        R"({"id":3,"project":"/p","fromSessionId":"user","body":"hello","fromTitle":"User",)"
        R"("toSessionId":"s1","toTitle":"Fixer","isDirect":true,"createdUtc":"2025-03-01T00:00:00+00:00"})");
    std::string host;
    message.serialize(host);
    EXPECT_EQ(host.find("isDirect"), std::string::npos) << host;

    // Each input contradicts its target: true with no target, true with a blank one, then false
    // with "s2". The target decides in all three.
    EXPECT_FALSE(read_message(R"({"isDirect":true})").is_direct());
    EXPECT_FALSE(read_message(R"({"ISDIRECT":true,"toSessionId":"  "})").is_direct());
    EXPECT_TRUE(read_message(R"({"isDirect":false,"toSessionId":"s2"})").is_direct());
    // The host skips the desktop's key, in either spelling.
    for (const char* json :
         {R"({"id":1,"isDirect":true,"toSessionId":"s"})", R"({"IsDirect":"x"})"}) {
        // The second document gives the key a string, which would fail if the host tried to read
        // it as a boolean.
        const auto back = tov::PeerMessage::deserialize(json);
        ASSERT_TRUE(back) << back.error().message;
    }
    // Its place in the host's array form is not taken.
    const auto array_form =
        tov::PeerMessage::deserialize(R"([1,"/p","s","b",null,"t",null,"2025-03-01T00:00:00Z"])");
    // The array holds eight values in member order, with "t" sixth and the time last. If
    // `isDirect` had a slot, the time would land in it and `created_utc` would not match.
    ASSERT_TRUE(array_form) << array_form.error().message;
    EXPECT_EQ(array_form->to_session_id, "t");
    EXPECT_EQ(array_form->created_utc, message.created_utc);

    const auto big = read_message(R"({"id":"4294967296"})");
    // 4294967296 is 2^32, one more than 32 bits can hold, and it arrives as a quoted number. The
    // absent `createdUtc` leaves the zero time.
    EXPECT_EQ(big.id, 4294967296);
    EXPECT_EQ(big.created_utc, tov::codec::UtcTime{});
}

TEST(DesktopPeerRecords, QueryAndRequestAsWritten) {
    EXPECT_EQ(TovWebJsonContext::Write(tov::PeerMessageQuery{}),
              R"({"sessionId":null,"afterId":null,"directOnly":false,"limit":100})");
    const auto query = TovWebJsonContext::Read<tov::PeerMessageQuery>("{}");
    ASSERT_TRUE(query && *query);
    // An absent `limit` keeps the default of 100 and does not become 0.
    EXPECT_EQ((*query)->limit, 100);

    const auto request = TovWebJsonContext::Read<tov::PeerMessageRequest>(R"({"BODY":"ping"})");
    ASSERT_TRUE(request && *request);
    // `BODY` fills `body`, so key case is ignored on reading, and unset members are written as
    // `null` instead of being dropped.
    EXPECT_EQ(
        TovWebJsonContext::Write(**request),
        R"({"body":"ping","fromSessionId":null,"fromTitle":null,"toSessionId":null,"toTitle":null,)"
        R"("wakeIfIdle":false})");

    const auto peer = TovWebJsonContext::Read<tov::PeerSessionInfo>("{}");
    ASSERT_TRUE(peer && *peer);
    EXPECT_FALSE((*peer)->role);
    EXPECT_FALSE((*peer)->current_task);
}

TEST(DesktopPeerRecords, FullySetRecordsCrossBothWays) {
    tov::PeerMessage message;
    message.id = 1;
    message.project = "/p";
    message.from_session_id = "s1";
    message.body = "line\nnext";
    message.from_title = "A";
    message.to_session_id = "s2";
    message.to_title = "B";
    // 500 ns is five units of 100 ns, so the fraction survives the desktop's text exactly.
    message.created_utc = tov::codec::UtcTime{std::chrono::sys_days{2025y / 3 / 1} + 1s + 500ns};
    testing::expect_parity(message);
    testing::expect_parity(tov::PeerMessageRequest{"hi", "user", "User", "s2", "B", true});
    // The values differ from the defaults (150 against 100, true against false), so a member lost
    // on the way shows up as a difference.
    testing::expect_parity(tov::PeerMessageQuery{"s1", 10, true, 150});
    testing::expect_parity(tov::PeerSessionInfo{"s1", "A", "running", "git", "merge"});
}

}  // namespace
}  // namespace brelk::desktop
