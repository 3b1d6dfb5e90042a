#include "brelk/providers/chat_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "brelk/platform/hash.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* secret = "sk-secret-123";

struct Fixture {
    ScriptedServer server;
    std::shared_ptr<HttpClient> http = http_client::build_client(std::nullopt);

    HttpModelClient client(std::string provider = "openai", SendSettings settings = fast()) {
        ConnectionOptions o;
        o.provider = provider;
        o.base_url = server.url("/v1");
        o.model = "m1";
        o.api_key_env = "TEST_KEY";
        auto c = provider::resolve_connection(
            o,
            [](std::string_view n) -> std::optional<std::string> {
                if (n == "TEST_KEY") return std::string(secret);
                return std::nullopt;
            },
            nullptr, false);
        EXPECT_TRUE(c) << c.error().message;
        return HttpModelClient(*c, settings, http);
    }

    static SendSettings fast() {
        SendSettings s;
        s.backoff_base = 1ms;
        s.max_jitter = 0ms;
        s.idle_limit = 2000ms;
        s.refused_body_limit = 2000ms;
        return s;
    }
};

json request() {
    return {
        {"model", "m1"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"stream", false}};
}

const std::string answer_chunk =
    R"({"choices":[{"delta":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}],"model":"served-1"})";

std::expected<ModelResponse, ProviderError> send(
    HttpModelClient& client, StreamCallbacks callbacks = {},
    std::vector<attachment_support::InlineAttachment> attachments = {},
    brelk::common::CancellationToken stop = {}) {
    auto identity = std::make_shared<ConversationIdentity>("cache-7");
    return run_async(
        client.send(request(), std::move(attachments), identity, std::move(callbacks), stop));
}

void expect_no_secret(const ProviderError& e) {
    EXPECT_EQ(e.message.find(secret), std::string::npos);
    if (e.detail) {
        EXPECT_EQ(e.detail->find(secret), std::string::npos);
    }
}

}  // namespace

TEST(HttpModelClient, SendsTheExactRequestAndDecodesTheStream) {
    Fixture f;
    f.server.push(ScriptedResponse::sse(
        {answer_chunk, R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":2}})"}));
    auto client = f.client();
    std::vector<std::string> progress;
    const auto r = send(client, {[&](std::string_view k, std::string_view d) {
                                     progress.push_back(std::string(k) + ":" + std::string(d));
                                 },
                                 {},
                                 {}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message["content"], "Hi");
    EXPECT_EQ(r->served_model, "served-1");
    EXPECT_EQ(r->usage.input_tokens, 3);
    EXPECT_EQ(progress, std::vector<std::string>{"responding:Hi"});
    const auto reqs = f.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].header("authorization"), std::string("Bearer ") + secret);
    EXPECT_EQ(reqs[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(
        reqs[0].body,
        R"({"messages":[{"content":"hi","role":"user"}],"model":"m1","prompt_cache_key":"cache-7","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(HttpModelClient, LongBodiesReachTheServerByteForByte) {
    // Below the size sent from the kept text, beyond curl's own upload buffer, and beyond
    // the largest buffer it takes, so that the body goes in several reads.
    for (const std::size_t length :
         {std::size_t{20'000}, std::size_t{300'000}, std::size_t{2'500'000}}) {
        SCOPED_TRACE(length);
        Fixture f;
        f.server.push(ScriptedResponse::sse({answer_chunk}));
        auto client = f.client();
        std::string text(length, ' ');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
        auto req = request();
        req["messages"][0]["content"] = text;
        auto identity = std::make_shared<ConversationIdentity>("cache-7");
        const auto r = run_async(client.send(req, {}, identity, {}, {}));
        ASSERT_TRUE(r) << r.error().message;
        const auto reqs = f.server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(
            reqs[0].body,
            R"({"messages":[{"content":")" + text +
                R"(","role":"user"}],"model":"m1","prompt_cache_key":"cache-7","stream":true,"stream_options":{"include_usage":true}})");
    }
}

TEST(HttpModelClient, RetriesTransientStatusesThenSucceeds) {
    Fixture f;
    for (int i = 0; i < 3; ++i) f.server.push(ScriptedResponse::body(503, "busy"));
    f.server.push(ScriptedResponse::sse({answer_chunk}));
    auto client = f.client();
    int restarts = 0;
    const auto r = send(client, {{}, {}, [&] { ++restarts; }});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(f.server.requests().size(), 4u);
    EXPECT_EQ(restarts, 3);
}

TEST(HttpModelClient, FourTransientAnswersGiveTheStatusErrorWithTheLastBody) {
    Fixture f;
    for (int i = 0; i < 4; ++i)
        f.server.push(ScriptedResponse::body(503, "busy " + std::to_string(i)));
    auto client = f.client();
    const auto r = send(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Model API returned HTTP 503.");
    EXPECT_EQ(r.error().detail, "busy 3");
    EXPECT_EQ(f.server.requests().size(), 4u);
}

TEST(HttpModelClient, AuthenticationFailureIsNotRetriedAndKeepsTheKeyOut) {
    Fixture f;
    f.server.push(ScriptedResponse::body(401, R"({"error":"bad key"})"));
    auto client = f.client();
    const auto r = send(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Model API authentication failed (HTTP 401).");
    EXPECT_TRUE(r.error().auth_failure);
    EXPECT_EQ(r.error().detail, R"({"error":"bad key"})");
    EXPECT_EQ(f.server.requests().size(), 1u);
    expect_no_secret(r.error());
}

TEST(HttpModelClient, RateLimitBodyIsReadAndRetryAfterHonoured) {
    Fixture f;
    f.server.push(ScriptedResponse::body(429, "slow down").header("Retry-After", "0"));
    f.server.push(ScriptedResponse::sse({answer_chunk}));
    auto client = f.client();
    ASSERT_TRUE(send(client));
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(HttpModelClient, StalledStreamEndsByTheIdleWatchdogAndIsRetried) {
    Fixture f;
    auto stalled = ScriptedResponse::sse({R"({"choices":[{"delta":{"content":"x"}}]})"}, false);
    stalled.stall = true;
    for (int i = 0; i < 2; ++i) f.server.push(stalled);
    auto settings = Fixture::fast();
    settings.idle_limit = 500ms;
    settings.max_retries = 1;
    auto client = f.client("openai", settings);
    const auto r = send(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Model API response was idle for 500ms.");
    EXPECT_TRUE(r.error().timed_out);
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(HttpModelClient, SilentServerTimesOutWaitingForTheHead) {
    Fixture f;
    ScriptedResponse silent;
    silent.no_head = true;
    f.server.push(silent);
    auto settings = Fixture::fast();
    settings.idle_limit = 100ms;
    settings.max_retries = 0;
    auto client = f.client("openai", settings);
    const auto r = send(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Model API did not respond within 100ms.");
    EXPECT_TRUE(r.error().timed_out);
}

TEST(HttpModelClient, CancellationEndsTheRequestAtOnce) {
    Fixture f;
    ScriptedResponse silent;
    silent.no_head = true;
    f.server.push(silent);
    auto settings = Fixture::fast();
    settings.idle_limit = 0ms;
    auto client = f.client("openai", settings);
    brelk::common::CancellationToken source;
    std::jthread stopper([&] {
        f.server.wait_for_requests(1);
        source.cancel();
    });
    const auto r = send(client, {}, {}, source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Session cancelled.");
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(r.error().kind, StopReason::Cancelled);
}

TEST(HttpModelClient, CancellationDuringBackOff) {
    Fixture f;
    f.server.push(ScriptedResponse::body(503, ""));
    auto settings = Fixture::fast();
    settings.backoff_base = 60s;
    auto client = f.client("openai", settings);
    brelk::common::CancellationToken source;
    std::jthread stopper([&] {
        f.server.wait_for_requests(1);
        source.cancel();
    });
    const auto r = send(client, {}, {}, source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Session cancelled.");
}

TEST(HttpModelClient, InvalidToolCallsAndEarlyEndsAreNotRetried) {
    Fixture f;
    f.server.push(ScriptedResponse::sse(
        {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"","arguments":"{}"}}]},"finish_reason":"tool_calls"}]})"}));
    f.server.push(ScriptedResponse::sse({R"({"choices":[{"delta":{"content":"x"}}]})"}, false));
    auto client = f.client();
    EXPECT_EQ(send(client).error().message, "Malformed JSON or fields in the model API response.");
    const auto early = send(client);
    EXPECT_EQ(early.error().message, "Model response stream ended before completion.");
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(HttpModelClient, StreamsAttachmentsAndFailsWhenOneChanges) {
    Fixture f;
    const brelk::test_support::TempDir tmp("brelk-prov");
    const auto dir = tmp.path();
    std::string data(200'000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("a.png", data);
    write("b.wav", "RIFF");
    std::string id_a = brelk::platform::sha256_hex(data);
    std::string id_b = brelk::platform::sha256_hex("RIFF");
    for (auto* id : {&id_a, &id_b})
        for (auto& c : *id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto a = attachment_support::InlineAttachment::make("PH_A", dir / "a.png", id_a, "image/png",
                                                        data.size());
    auto b =
        attachment_support::InlineAttachment::make("PH_B", dir / "b.wav", id_b, "audio/wav", 4);
    f.server.push(ScriptedResponse::sse({answer_chunk}));
    auto client = f.client();
    auto req = request();
    req["messages"][0]["content"] = "x PH_B y PH_A z";
    auto identity = std::make_shared<ConversationIdentity>("k");
    const auto r = run_async(client.send(req, {a, b}, identity, {}, {}));
    ASSERT_TRUE(r) << r.error().message;
    const auto body = f.server.requests().at(0).body;
    EXPECT_NE(body.find("x UklGRg== y data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(body.find("PH_"), std::string::npos);
    EXPECT_EQ(f.server.requests().at(0).header("content-length"), std::to_string(body.size()));

    write("a.png", data.substr(1) + "!");  // same size, other content
    for (int i = 0; i < 4; ++i) f.server.push(ScriptedResponse::sse({answer_chunk}));
    const auto changed = run_async(client.send(req, {a, b}, identity, {}, {}));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "Session attachment changed.");
    EXPECT_TRUE(changed.error().io_failure);
}

TEST(HttpModelClient, AttachmentChecks) {
    Fixture f;
    auto client = f.client();
    EXPECT_TRUE(client.check_attachment("a.png", "image/png"));
    EXPECT_EQ(client.check_attachment("a.wav", "audio/wav").error().message,
              "m1 does not support a.wav (audio/wav) in Brelk Code.");
    auto other = f.client("openrouter");
    EXPECT_TRUE(other.check_attachment("a.jpg", "image/jpeg"));
    EXPECT_FALSE(other.check_attachment("a.pdf", "application/pdf"));
}

TEST(HttpModelClient, TransportFailuresAreRetriedAndNeverCarryTheKey) {
    Fixture f;
    auto settings = Fixture::fast();
    settings.max_retries = 1;
    ConnectionOptions o;
    o.provider = "openai";
    o.base_url = "http://127.0.0.1:1/v1";
    o.model = "m1";
    o.api_key_env = "TEST_KEY";
    auto c = provider::resolve_connection(
        o, [](std::string_view) -> std::optional<std::string> { return std::string(secret); },
        nullptr, false);
    ASSERT_TRUE(c);
    HttpModelClient client(*c, settings, f.http);
    int restarts = 0;
    const auto r = send(client, {{}, {}, [&] { ++restarts; }});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().io_failure);
    EXPECT_EQ(restarts, 1);
    expect_no_secret(r.error());
}
