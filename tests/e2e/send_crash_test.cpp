// Acknowledged messages survive a host that is killed: many sessions send at once through the
// host program with the real `brelk-code acp` and the scripted model server, the host is killed
// with SIGKILL at a random moment, and after its restart every message whose "send" was answered
// is in its session's feed (or still queued to be sent), with its text.
//
// BRELK_SEND_CRASH_ROUNDS sets how many kills one run makes (3 by default).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brelk/test_support/host_fixture.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

#ifdef BRELK_TOV_HOST_PROGRAM

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using brelk::test_support::HostBundle;
using brelk::test_support::HostRun;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using brelk::test_support::TempDir;

// One number for three things: the sessions made, the sender threads of a round, and the answered
// sends to wait for before a kill.
constexpr int kSessions = 20;

// Text and finish_reason "stop" travel in one event, so a single event is a whole answer. The
// extra braces around the choice make "choices" an array of one object.
std::string send_crash_answer(const std::string& text) {
    return Json{
        {"choices",
         {{{"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
        {"model", "m1"}}
        .dump();
}

// Unset, "abc", "0" and "-2" all give 3, since atoi yields 0 for text that is no number; "5" gives
// 5.
int rounds_asked() {
    const char* text = std::getenv("BRELK_SEND_CRASH_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 3;
}

// Runs the host, possibly several times, over one bundle and one project folder. start() must
// succeed before command() can be used, because it fetches the token; use_server(), kept_texts()
// and dump() all go through command().
class SendCrash : public ::testing::Test {
  protected:
    SendCrash() : bundle_(BRELK_TOV_HOST_PROGRAM, std::string(BRELK_CODE_EXE)) {
        fs::create_directories(project());
    }

    fs::path project() const { return tmp_.path() / "project"; }

    // May be called again after a kill: the new host gets the same bundle_, and token_ is read
    // afresh. host_ is set even when this returns false, so the caller can still print its err().
    bool start() {
        host_ = HostRun::start(bundle_, bundle_.endpoint_args());
        const auto info = host_->wait_serving(std::chrono::seconds(30));
        if (!info) return false;
        token_ = (*info)["token"].get<std::string>();
        return true;
    }

    // POST /command with the body: the reply's JSON, null when none came (the host died).
    Json command(Json body) const {
        // A body that names no project gets the fixture's own.
        if (!body.contains("project")) body["project"] = project().string();
        const std::string text = body.dump();
        // Goes to the bundle's socket path and reads token_, without touching host_. That lets the
        // sender threads call this at the same time; start() writes token_ only while no sender
        // runs.
        const auto reply = brelk::test_support::unix_exchange(
            bundle_.socket_path(),
            "POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token_ +
                "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(text.size()) + "\r\n\r\n" + text,
            std::chrono::seconds(60));
        // Any status but 200 also gives null. A refusal inside a 200 reply is something else: it
        // comes back as JSON with "error" set.
        if (!reply || !reply->starts_with("HTTP/1.1 200")) return nullptr;
        const auto start = reply->find("\r\n\r\n");
        if (start == std::string::npos) return nullptr;
        std::string payload = reply->substr(start + 4);
        // Takes the first chunk as the body. With "1a\r\n{...}", size_end is 2 and size is 26, so
        // the JSON is the 26 bytes from position 4.
        if (reply->find("Transfer-Encoding: chunked") != std::string::npos) {
            const auto size_end = payload.find("\r\n");
            if (size_end == std::string::npos) return nullptr;
            const auto size = std::stoul(payload.substr(0, size_end), nullptr, 16);
            // Fewer bytes than the chunk announced means the reply was cut short, as a kill can
            // do; it then counts as no answer.
            if (payload.size() < size_end + 2 + size) return nullptr;
            payload = payload.substr(size_end + 2, size);
        }
        return Json::parse(payload, nullptr, false);
    }

    // Needs a started host. The first test calls it once, before the kills, so later hosts have to
    // work with what the first one stored. A failed ASSERT leaves this function only, not the test
    // that called it.
    void use_server(const ScriptedServer& server) {
        const Json saved = command({{"action", "provider-save"},
                                    {"access",
                                     {{"preset", "custom"},
                                      {"name", "scripted"},
                                      {"address", server.url("/v1")},
                                      {"allowHttp", true}}},
                                    {"secret", "sk-crash"}});
        ASSERT_TRUE(saved.contains("id") && saved["id"].is_string()) << saved.dump();
        const std::string connection = saved["id"];
        // Indexing the returned temporary adds a null for a missing key, so no "error" field and a
        // null one both pass.
        ASSERT_EQ(command({{"action", "provider-add-model"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
        ASSERT_EQ(command({{"action", "provider-default"},
                           {"connection", connection},
                           {"text", "m1"}})["error"],
                  nullptr);
    }

    // The texts of every "user" row of the session's feed and of its queued messages.
    std::set<std::string> kept_texts(const std::string& session) const {
        // The queue first, then the feed: a message the restarted host takes meanwhile leaves the
        // queue for the feed in one step, so read in this order it is found in one of the two.
        std::set<std::string> texts;
        // Used as a read: no session has this id, so nothing is deleted, and the reply carries the
        // project's view with its session records.
        const Json view = command({{"action", "delete"}, {"session", std::string(32, '0')}});
        for (const Json& record : view["view"]["sessions"]) {
            if (record.value("id", "") != session) continue;
            for (const Json& pending : record.value("pending", Json::array()))
                texts.insert(pending.value("text", ""));
        }
        // Pages until one comes back empty. With 250 rows the offsets are 0, 100, 200 and 300, the
        // last being empty; a reply without rows ends the loop too.
        for (int offset = 0;; offset += 100) {
            const Json rows = command({{"action", "page"},
                                       {"session", session},
                                       {"offset", offset},
                                       {"limit", 100}})["rows"];
            if (!rows.is_array() || rows.empty()) break;
            for (const Json& row : rows)
                if (row.value("kind", "") == "user") texts.insert(row.value("text", ""));
        }
        // A set folds repeated texts together, so this tells whether a message was kept, not how
        // often.
        return texts;
    }

    // The session's record and the last rows of its feed, for the report of a lost message.
    std::string dump(const std::string& session) const {
        std::string out;
        int count = 0;
        const Json view = command({{"action", "delete"}, {"session", std::string(32, '0')}});
        for (const Json& record : view["view"]["sessions"]) {
            if (record.value("id", "") != session) continue;
            out += "\nview: " + record.dump();
            count = record.value("count", 0);
        }
        // With a count of 40 this reads rows 28 to 39; with 5, or when the session is not in the
        // view, it starts at row 0.
        const Json rows = command({{"action", "page"},
                                   {"session", session},
                                   {"offset", std::max(0, count - 12)},
                                   {"limit", 12}});
        return out + "\nrows: " + rows["rows"].dump();
    }

    // Declared first, so it is built before bundle_ and destroyed after host_ and bundle_.
    TempDir tmp_{"brelk-e2e-send-crash"};
    HostBundle bundle_;
    std::unique_ptr<HostRun> host_;
    std::string token_;
};

TEST_F(SendCrash, EveryAnsweredSendIsInItsFeedAfterTheHostIsKilled) {
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    // All chat answers are alike, so it does not matter in which order the sessions ask or whether
    // a request is for a title.
    for (int i = 0; i < 4000; ++i)
        server.push(ScriptedResponse::sse({send_crash_answer("Noted.")}));
    ASSERT_TRUE(start()) << host_->err();
    use_server(server);

    std::vector<std::string> sessions;
    for (int i = 0; i < kSessions; ++i) {
        const Json created = command({{"action", "new"}});
        ASSERT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
        sessions.push_back(created["id"]);
    }

    // Seeded anew in each run, so the kills fall at different moments from run to run.
    std::mt19937 random(std::random_device{}());
    std::map<std::string, std::vector<std::string>>
        answered;  // by session: the texts the host took
    // Guards the whole map, since answered[...] may insert a session while other threads use it.
    // After the join the main thread reads it without the lock.
    std::mutex answered_mutex;
    const int rounds = rounds_asked();
    for (int round = 0; round < rounds; ++round) {
        std::atomic<bool> stop{false};
        std::atomic<int> taken{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSessions; ++s) {
            // s is copied because the loop goes on changing it. The rest is captured by reference,
            // so the threads must be joined before the round's variables go away.
            senders.emplace_back([&, s] {
                for (int n = 0; !stop.load(); ++n) {
                    // Round, session and number make each text unique, such as "round 1 session 4
                    // message 7" with key "1-4-7". A text found later therefore stands for exactly
                    // one send.
                    const std::string text = "round " + std::to_string(round) + " session " +
                                             std::to_string(s) + " message " + std::to_string(n);
                    const std::string key =
                        std::to_string(round) + "-" + std::to_string(s) + "-" + std::to_string(n);
                    const Json reply = command({{"action", "send"},
                                                {"session", sessions[s]},
                                                {"key", key},
                                                {"text", text}});
                    // A send without an answer is not recorded: the host may or may not have
                    // stored it, and the test claims nothing about it.
                    if (reply.is_null()) return;  // the host is gone
                    // A refused send is not recorded either; the next turn of the loop uses a new
                    // number, hence a new text and key.
                    if (!reply.value("error", Json()).is_null()) continue;
                    const std::lock_guard lock(answered_mutex);
                    // Recorded only once the answer is in hand, so the list holds nothing but
                    // acknowledged messages.
                    answered[sessions[s]].push_back(text);
                    ++taken;
                }
            });
        }
        // The kill falls somewhere in the load, once some sends went through.
        const auto started = std::chrono::steady_clock::now();
        // Waits for 20 answered sends in total, not one per session, and gives up waiting after 60
        // s.
        while (taken.load() < kSessions &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        // SIGKILL cannot be caught, so the host gets no chance to save anything. The senders are
        // told to stop only afterwards, which keeps requests in flight at the moment of the kill.
        host_->signal(SIGKILL);
        stop = true;
        // The join must come before answered is read and before start() replaces token_.
        for (auto& sender : senders) sender.join();
        host_->wait_exit(std::chrono::seconds(30));
        // Without an answered send the checks below would pass with nothing checked.
        ASSERT_GT(taken.load(), 0) << "no send was answered";

        ASSERT_TRUE(start()) << host_->err();
        for (const std::string& session : sessions) {
            // answered is never cleared, so the second and third restarts also check the messages
            // of earlier rounds.
            const std::set<std::string> kept = kept_texts(session);
            for (const std::string& text : answered[session])
                EXPECT_TRUE(kept.contains(text)) << "round " << round << ": \"" << text
                                                 << "\" lost in " << session << dump(session);
        }
        // EXPECT lets all sessions of the round be reported; this then ends the rounds at the
        // first one with a loss.
        if (HasFailure()) break;
    }
    host_->signal(SIGTERM);
    host_->wait_exit(std::chrono::seconds(30));
}

// The key of a message the host stored is taken once, across a restart: sent, its row stored,
// the host killed and another started, the same key sent again is answered as taken, and the
// feed holds one row of it and the model was asked about it once.
TEST_F(SendCrash, AKeyStoredBeforeAHostRestartIsTakenOnce) {
    const std::string text = "Store this message once";
    ScriptedServer server;
    server.push(ScriptedResponse::models(R"({"data":[{"id":"m1"}]})"));
    ScriptedResponse title = ScriptedResponse::sse({send_crash_answer("Once")});
    // The title request may quote the message too. This phrase picks it out here, and asked() uses
    // the same phrase to leave it out of its count.
    title.body_has = "Name this task";
    title.keep = true;
    server.push(std::move(title));
    for (int i = 0; i < 8; ++i) server.push(ScriptedResponse::sse({send_crash_answer("Noted.")}));
    ASSERT_TRUE(start()) << host_->err();
    use_server(server);
    const Json created = command({{"action", "new"}});
    ASSERT_TRUE(created.contains("id") && created["id"].is_string()) << created.dump();
    const std::string session = created["id"];
    // Sent unchanged before and after the restart, so the second send repeats both key and text.
    const Json send = {{"action", "send"}, {"session", session}, {"key", "k-once"}, {"text", text}};

    // Counts rows instead of collecting texts in a set, so a message stored twice shows up as 2.
    const auto rows_of = [&] {
        int count = 0;
        const Json rows = command(
            {{"action", "page"}, {"session", session}, {"offset", 0}, {"limit", 100}})["rows"];
        if (rows.is_array())
            for (const Json& row : rows)
                if (row.value("kind", "") == "user" && row.value("text", "") == text) ++count;
        return count;
    };
    // The scripted server outlives both hosts, so this counts the requests of the two together.
    const auto asked = [&] {
        int count = 0;
        for (const auto& request : server.requests())
            if (request.body.find(text) != std::string::npos &&
                request.body.find("Name this task") == std::string::npos)
                ++count;
        return count;
    };
    // False as long as the session is missing from the view, is not idle or still has queued
    // messages.
    const auto settled = [&] {
        const Json view = command({{"action", "delete"}, {"session", std::string(32, '0')}});
        for (const Json& record : view["view"]["sessions"])
            if (record.value("id", "") == session)
                return record.value("state", "") == "idle" &&
                       record.value("pending", Json::array()).empty();
        return false;
    };
    const auto wait = [](const auto& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Asked once more after the loop, so a condition that comes true right at the deadline
        // still counts.
        return done();
    };

    EXPECT_EQ(command(send)["error"], nullptr);
    // The kill waits for the row and for the finished turn, so the restarted host has no work left
    // over that could blur the counts.
    ASSERT_TRUE(wait([&] { return rows_of() == 1 && settled(); })) << dump(session);
    host_->signal(SIGKILL);
    host_->wait_exit(std::chrono::seconds(30));

    ASSERT_TRUE(start()) << host_->err();
    EXPECT_EQ(command(send)["error"], nullptr);
    // Had the repeated key started a second turn, this gives it time to end before the rows and
    // requests are counted.
    ASSERT_TRUE(wait([&] { return settled(); })) << dump(session);
    EXPECT_EQ(rows_of(), 1) << dump(session);
    EXPECT_EQ(asked(), 1);
    host_->signal(SIGTERM);
    host_->wait_exit(std::chrono::seconds(30));
}

}  // namespace

#endif
