// A session view and feed rows as the real host writes them, with the scripted
// fake agent behind the session: the desktop reads them, writes them back to
// the same JSON (date-times aside, which it writes in its own form to 100 ns),
// and the host reads the desktop's text as the same record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/test_support/fake_agent.hpp"
#include "brelk/test_support/host_fixture.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "real_host.hpp"

#if defined(BRELK_TOV_HOST_PROGRAM) && defined(BRELK_FAKE_AGENT)

namespace brelk::desktop {
namespace {

namespace fake_agent = test_support::fake_agent;
using Json = nlohmann::ordered_json;
using tov::codec::UtcTime;

constexpr std::string_view kTimeKeys[] = {"lastActivityUtc", "lastStepUtc", "lastMessageUtc",
                                          "timestamp"};

bool is_time_key(std::string_view key) {
    return std::ranges::find(kTimeKeys, key) != std::end(kTimeKeys);
}

// The host's JSON and the desktop's: the same keys in the same order and the
// same values, a date-time as the same instant to 100 ns.
void expect_same_record_json(const Json& host, const Json& desktop, const std::string& where) {
    if (host.is_object() && desktop.is_object()) {
        std::vector<std::string> host_keys, desktop_keys;
        for (const auto& [key, value] : host.items()) host_keys.push_back(key);
        for (const auto& [key, value] : desktop.items()) desktop_keys.push_back(key);
        ASSERT_EQ(host_keys, desktop_keys) << where;
        for (const auto& key : host_keys) {
            const std::string at = where + "." + key;
            if (is_time_key(key) && host[key].is_string()) {
                ASSERT_TRUE(desktop[key].is_string()) << at;
                const auto host_time = tov::codec::parse_time(host[key].get<std::string>());
                const auto desktop_time =
                    tov::codec::parse_desktop_time(desktop[key].get<std::string>());
                ASSERT_TRUE(host_time && desktop_time) << at;
                using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
                EXPECT_EQ(std::chrono::floor<Ticks>(*host_time), *desktop_time) << at;
            } else {
                expect_same_record_json(host[key], desktop[key], at);
            }
        }
    } else if (host.is_array() && desktop.is_array()) {
        ASSERT_EQ(host.size(), desktop.size()) << where;
        for (std::size_t i = 0; i < host.size(); ++i)
            expect_same_record_json(host[i], desktop[i], where + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(host, desktop) << where;
    }
}

// The desktop reads `host_text` as a T under both of its rule sets and writes
// it back; the host reads that text as the record the desktop read.
template <class T>
void expect_round_trip(const std::string& host_text, const std::string& where) {
    for (const tov::codec::Rules rules :
         {tov::codec::Rules::desktop_events(), tov::codec::Rules::desktop_commands()}) {
        const auto read = read_document<T>(host_text, rules);
        ASSERT_TRUE(read.has_value()) << where << ": " << read.error().message << "\n" << host_text;
        ASSERT_TRUE(read->has_value()) << where;
        const std::string written = TovWebJsonContext::Write(**read);
        expect_same_record_json(Json::parse(host_text), Json::parse(written), where);
        const auto host_read = T::deserialize(written);
        ASSERT_TRUE(host_read.has_value()) << where << ": " << host_read.error().message << "\n"
                                           << written;
        EXPECT_TRUE(*host_read == **read) << where << "\n" << written;
    }
}

class HostRecords : public testing::RealHost {
  protected:
    HostRecords() : RealHost(BRELK_FAKE_AGENT) {}

    void SetUp() override {
        test_support::seed_default_provider(bundle_);
        using Script = nlohmann::json;
        const auto update = [](Script body) {
            return Script{{"jsonrpc", "2.0"},
                          {"method", "session/update"},
                          {"params", {{"sessionId", "agent-1"}, {"update", std::move(body)}}}};
        };
        const Script taken =
            update({{"sessionUpdate", "user_message"},
                    {"messageId", "$sha256:$params.sessionId:$params.idempotencyKey"}});
        const Script reply = update(
            {{"sessionUpdate", "agent_message"},
             {"content", {{"type", "text"}, {"text", "Done: \"quoted\" \u00e9\U0001F600\n<b>"}}}});
        const Script idle = update(
            {{"sessionUpdate", "state_update"}, {"state", "idle"}, {"stopReason", "end_turn"}});
        const Script turn = {{"before", Script::array({taken})},
                             {"result", Script::object()},
                             {"after", {reply, idle}}};
        const Script script = {{"methods",
                                {{"session/new", {{"result", {{"sessionId", "agent-1"}}}}},
                                 {"session/close", {{"result", Script::object()}}},
                                 {"session/prompt", turn}}}};
        host_environment_ = fake_agent::environment(tmp_ / "agent.json", script);
        RealHost::SetUp();
    }

    // One command on the project as the desktop writes it; the reply's body as the host wrote it.
    std::string command(std::string action, void (*fill)(tov::TovCommand&) = nullptr) const {
        auto command = new_command(std::move(action));
        if (fill) fill(command);
        return post(command);
    }
    std::string command(std::string action, const std::string& session) const {
        auto command = new_command(std::move(action));
        command.session = session;
        return post(command);
    }
};

TEST_F(HostRecords, SessionViewAndFeedRowsReadAndWriteBackEqual) {
    Json created = Json::parse(command("new", [](tov::TovCommand& c) { c.title = "Parser"; }));
    ASSERT_TRUE(created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    auto send = new_command("send");
    send.session = session;
    send.key = "k1";
    send.text = "Go on.";
    Json sent = Json::parse(post(send));
    ASSERT_TRUE(sent["error"].is_null()) << sent.dump();

    // The round's rows: the prompt, the reply and the round's end.
    std::optional<tov::CommandReply> page;
    const bool ended = test_support::wait_for_change(bundle_.data_dir(), [&] {
        auto reply = TovWebJsonContext::Read<tov::CommandReply>(command("page", session));
        if (!reply || !*reply || !(**reply).rows) return false;
        page = std::move(**reply);
        for (const auto& raw : *page->rows) {
            if (raw.json.find(R"("kind":"end")") != std::string::npos) return true;
        }
        return false;
    });
    ASSERT_TRUE(ended) << (page && page->rows ? std::to_string(page->rows->size()) + " rows"
                                              : "no rows")
                       << "\n"
                       << host_->err();
    bool user = false, agent = false;
    for (std::size_t i = 0; i < page->rows->size(); ++i) {
        const std::string& text = (*page->rows)[i].json;
        user = user || text.find(R"("kind":"user")") != std::string::npos;
        agent = agent || text.find(R"("kind":"agent")") != std::string::npos;
        expect_round_trip<tov::FeedRow>(text, "row " + std::to_string(i));
    }
    EXPECT_TRUE(user && agent);

    // The session as the project's view shows it (a delete of no session answers with the view).
    Json view = Json::parse(command("delete", std::string(32, 'f')));
    ASSERT_TRUE(view["view"]["sessions"].is_array()) << view.dump();
    ASSERT_EQ(view["view"]["sessions"].size(), 1u) << view.dump();
    Json& host_session = view["view"]["sessions"][0];
    EXPECT_EQ(host_session["id"], session);
    EXPECT_TRUE(host_session["lastActivityUtc"].is_string()) << host_session.dump();
    expect_round_trip<tov::SessionView>(host_session.dump(), "session");
}

}  // namespace
}  // namespace brelk::desktop

#endif
