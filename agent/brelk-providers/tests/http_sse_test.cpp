/*
 * Exercises the event-stream reader, the stream opener and the HTTP client, partly on bodies held
 * in memory and partly against a scripted local server. Test coroutines are run to their end by
 * run_async, and all_events is the shared drain: it turns a body into a list of strings in which a
 * read failure becomes a last entry starting with ERROR:, so that good and bad endings are
 * compared alike. Server tests push their responses before sending, since these are handed out in
 * the order pushed. Where a test cancels, a helper thread first waits until the server has seen
 * the request. Timing checks compare the measured wait with the scripted delays and limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "brelk/common/notify.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/sse.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "run_async.hpp"

using namespace brelk::providers;
using brelk::test_support::ScriptedResponse;
using brelk::test_support::ScriptedServer;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Takes over the body and reads until the end of the stream or the first failure. The failure is
// kept as an entry behind the events already read, so a caller can check both. The same token goes
// into each read.
asio::awaitable<std::vector<std::string>> all_events(std::unique_ptr<BodyStream> body,
                                                     brelk::common::CancellationToken stop = {}) {
    sse::EventDataReader reader(std::move(body));
    std::vector<std::string> out;
    while (true) {
        auto r = co_await reader.next_data(stop);
        if (!r) {
            out.push_back("ERROR:" + r.error().message);
            co_return out;
        }
        // The optional is tested here, not the string: an event with empty data is a present ""
        // and stays in the list, while an absent value is the end.
        if (!*r) co_return out;
        // The flag belongs to the event just returned, so it is asked before the next read.
        out.push_back(reader.error_event() ? "error event:" + **r : **r);
    }
}

// With the default piece of three bytes, a line such as "data: x" comes in over three reads, so
// the reader has to put lines together across reads.
std::vector<std::string> events_of(std::string bytes, std::size_t piece = 3) {
    return run_async(all_events(http_client::memory_body(std::move(bytes), piece)));
}

// The outcome of opening a stream; replay is the body as read after the opening, which shows
// whether the bytes looked at were given back.
struct Sniff {
    bool json;
    std::string replay;
};

// Dereferences both results unchecked, so it is for bodies that open. A body that is refused, such
// as a web page, needs a helper that returns the whole expected.
Sniff sniff(std::string bytes, std::optional<std::string> media) {
    // The coroutine reaches bytes and media through the closure's references. The closure is a
    // temporary that lives to the end of the full expression, and run_async has the result by
    // then; storing the awaitable for later would leave it dangling.
    return run_async([&]() -> asio::awaitable<Sniff> {
        auto opened = co_await sse::open_event_stream(
            http_client::memory_body(bytes, 1),
            media ? std::optional<std::string_view>(*media) : std::nullopt, {});
        auto text = co_await http_client::read_all(*opened->body, {});
        co_return Sniff{opened->is_json_object, *text};
    }());
}

}  // namespace

TEST(EventDataReader, LineRules) {
    // One space after the colon is dropped and no more, so two spaces leave " x". A data line with
    // nothing after the colon still makes an event, an empty one.
    EXPECT_EQ(events_of("data:x\n\ndata: x\n\ndata:  x\n\ndata:\n\n"),
              (std::vector<std::string>{"x", "x", " x", ""}));
    // CRLF ends a line just as LF does, and two data lines of one event are joined with a line
    // feed.
    EXPECT_EQ(events_of("data: a\r\ndata: b\r\n\r\n"), (std::vector<std::string>{"a\nb"}));
    // An event without data yields nothing, and the end of the body closes the last event even
    // though no blank line follows it.
    EXPECT_EQ(events_of("event: ping\n\ndata: last"), (std::vector<std::string>{"last"}));
    // Comment and id lines add nothing, and neither does "data" without a colon: otherwise the
    // result would begin with a line feed. A lone CR is not a line end and stays in the data.
    EXPECT_EQ(events_of(": comment\nid: 1\ndata\ndata: a\rb\n\n"),
              (std::vector<std::string>{"a\rb"}));
    // Field names are matched by exact case.
    EXPECT_EQ(events_of("Data: no\n\n"), std::vector<std::string>{});
    // A byte that is not valid UTF-8 comes out as U+FFFD instead of failing the stream.
    EXPECT_EQ(events_of("data: \xff\n\n"), (std::vector<std::string>{"\xEF\xBF\xBD"}));
    // The line with its prefix and blank line is 20008 bytes, so at 5000 a piece it spans five
    // reads.
    const std::string long_line(20000, 'z');
    EXPECT_EQ(events_of("data: " + long_line + "\n\n", 5000),
              (std::vector<std::string>{long_line}));
}

// An event named "error" is returned with or without data; another name without data is
// nothing, and a name does not carry over to the next event.
TEST(EventDataReader, ErrorEvents) {
    // The "error event:" prefix is put on by all_events; the reader itself returns empty data
    // here.
    EXPECT_EQ(events_of("event: error\n\ndata: a\n\n"),
              (std::vector<std::string>{"error event:", "a"}));
    EXPECT_EQ(events_of("event:error\ndata: Busy\n\nevent: ping\n\ndata: b\n\n"),
              (std::vector<std::string>{"error event:Busy", "b"}));
    // The end of the body also closes an error event that has neither data nor a blank line.
    EXPECT_EQ(events_of("data: a\n\nevent: error"),
              (std::vector<std::string>{"a", "error event:"}));
    // The whole name must match: "errors" is an ordinary event.
    EXPECT_EQ(events_of("event: errors\ndata: c\n\n"), (std::vector<std::string>{"c"}));
}

TEST(OpenEventStream, Sniffing) {
    // The event-stream media type is matched in any case and outranks the opening brace.
    EXPECT_FALSE(sniff("{\"a\":1}", "Text/Event-Stream").json);
    EXPECT_TRUE(sniff(" \r\n{\"a\":1}", "application/json").json);
    EXPECT_FALSE(sniff("", std::nullopt).json);
    // A byte order mark is skipped at the very start, but not after a space as in the next check,
    // where it counts as the first significant byte and rules JSON out.
    EXPECT_TRUE(sniff("\xEF\xBB\xBF{}", std::nullopt).json);
    EXPECT_FALSE(sniff(" \xEF\xBB\xBF{}", std::nullopt).json);
    // The look ahead covers 64 bytes: after 63 spaces the brace is byte 64 and is seen, after 64
    // spaces it is byte 65 and is not. The replay then still has to hold all 66 bytes.
    EXPECT_TRUE(sniff(std::string(63, ' ') + "{}", std::nullopt).json);
    const auto sixty_four = sniff(std::string(64, ' ') + "{}", std::nullopt);
    EXPECT_FALSE(sixty_four.json);
    EXPECT_EQ(sixty_four.replay, std::string(64, ' ') + "{}");
}

// A web page where the answer belongs fails at once, told by its media type or its first
// byte; a body that begins with a list is read as JSON.
TEST(OpenEventStream, WebPagesFailAndListsAreJson) {
    // Unlike sniff, hands back the expected itself, so the error can be examined.
    const auto opened = [](std::string bytes, std::optional<std::string> media) {
        return run_async([&]() -> asio::awaitable<std::expected<sse::OpenedStream, ProviderError>> {
            co_return co_await sse::open_event_stream(
                http_client::memory_body(bytes, 1),
                media ? std::optional<std::string_view>(*media) : std::nullopt, {});
        }());
    };
    // The first two bodies are valid event data and fail by media type alone, in either case. The
    // third has no media type and is told by "<" after white space; the fourth shows that a JSON
    // media type does not save a body that begins with "<".
    for (const auto& [bytes, media] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"data: {}\n\n", "text/html"},
             {"data: {}\n\n", "TEXT/HTML"},
             {"\n  <!DOCTYPE html><html></html>", std::nullopt},
             {"<html></html>", "application/json"},
         }) {
        SCOPED_TRACE(bytes);
        const auto page = opened(bytes, media);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().message, web_page_text);
        EXPECT_FALSE(page.error().retryable);
        EXPECT_FALSE(page.error().io_failure);
    }
    EXPECT_TRUE(sniff(" [{\"error\":{}}]", "application/json").json);
}

TEST(ParseJsonObject, Errors) {
    // A list of error objects becomes one error: its message is the default text, and the server's
    // own messages are kept apart, joined by "; " in list order.
    const auto list = sse::parse_json_object(
        R"( [{"error":{"message":"Unsupported parameter.","code":"server_error"}},{"error":{"message":"Again."}}] )");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, default_failure_text);
    EXPECT_TRUE(list.error().retryable);
    EXPECT_EQ(server_message(list.error()), "Unsupported parameter.; Again.");
    // A list without error objects is well-formed JSON of the wrong shape and gets another text
    // than input that breaks off, as "{" does.
    EXPECT_EQ(sse::parse_json_object("[1]").error().message,
              "Model API returned an invalid response.");
    EXPECT_EQ(sse::parse_json_object("{").error().message,
              "Malformed JSON or fields in the model API response.");
    // The bad byte is replaced before it can make the parse fail, as in event data.
    EXPECT_EQ(sse::parse_json_object(" {\"a\":\"\xff\"} ")->at("a"), "\xEF\xBF\xBD");
    // Whole seconds are written without a fraction, 1500 ms as 1.5s, and a time below one second
    // in milliseconds.
    EXPECT_EQ(sse::idle_text(120s), "Model API response was idle for 120s.");
    EXPECT_EQ(http_client::duration_text(1500ms), "1.5s");
    EXPECT_EQ(http_client::duration_text(500ms), "500ms");
}

TEST(HttpClient, StreamsChunksFromTheServer) {
    ScriptedServer server;
    auto r = ScriptedResponse::sse({"{\"n\":1}", "{\"n\":2}"});
    // The second event is held back, so the reader has to wait in the middle of the body.
    r.chunks[1].delay = 20ms;
    server.push(r);
    auto client = http_client::build_client(std::nullopt);
    const auto events = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
        HttpRequest req;
        req.method = "POST";
        req.url = server.url("/v1/chat/completions");
        req.headers.set("content-type", "application/json");
        req.body = std::string("{\"q\":1}");
        auto resp = co_await client->send(std::move(req), {});
        // EXPECT, not ASSERT: a fatal assertion contains a plain return, which does not compile
        // inside a coroutine.
        EXPECT_TRUE(resp.has_value());
        EXPECT_EQ(resp->status, 200);
        EXPECT_EQ(resp->headers.first("content-type"), "text/event-stream");
        co_return co_await all_events(std::move(resp->body));
    }());
    // The scripted stream closes with a [DONE] event, which the reader passes on as ordinary data;
    // making it the end is left to the caller.
    EXPECT_EQ(events, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "[DONE]"}));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
    EXPECT_EQ(reqs[0].body, "{\"q\":1}");
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
}

TEST(HttpClient, DecodesGzipAndReportsConnectFailures) {
    ScriptedServer server;
    server.push(ScriptedResponse::body(200, brelk::test_support::gzip("{\"ok\":true}"))
                    .header("Content-Encoding", "gzip"));
    auto client = http_client::build_client(std::nullopt);
    // No decoding is asked for here: the body that send returns already yields the plain text.
    const auto text = run_async([&]() -> asio::awaitable<std::string> {
        HttpRequest req;
        req.url = server.url("/v1/models");
        auto resp = co_await client->send(std::move(req), {});
        co_return *(co_await http_client::read_all(*resp->body, {}));
    }());
    EXPECT_EQ(text, "{\"ok\":true}");
    const auto failed = run_async([&]() -> asio::awaitable<std::expected<HttpResponse, HttpError>> {
        HttpRequest req;
        // Nothing is expected to listen on this port, so the connection itself fails. The test
        // checks the kind and that some text is there, not its wording.
        req.url = "http://127.0.0.1:1/";
        co_return co_await client->send(std::move(req), {});
    }());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, HttpError::Kind::Failed);
    EXPECT_FALSE(failed.error().text.empty());
}

TEST(HttpClient, StalledBodyEndsByTheIdleWatchdogAndCancellationEndsAtOnce) {
    ScriptedServer server;
    auto stalled = ScriptedResponse::sse({"{}"}, false);
    stalled.stall = true;
    server.push(stalled);
    // Pushed twice, since each of the two requests below uses up one response.
    server.push(stalled);
    auto client = http_client::build_client(std::nullopt);
    const auto idle = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
        HttpRequest req;
        req.url = server.url("/a");
        auto resp = co_await client->send(std::move(req), {});
        // The watchdog takes over the body. The first event passes through; then nothing comes for
        // 300 ms, and the read ends with a text made from that limit.
        co_return co_await all_events(
            std::make_unique<sse::IdleWatchdog>(std::move(resp->body), 300ms));
    }());
    EXPECT_EQ(idle,
              (std::vector<std::string>{"{}", "ERROR:Model API response was idle for 300ms."}));

    // Tokens are passed by value and copies share their state: cancelling this one reaches the
    // copies held by send and by the reader.
    brelk::common::CancellationToken source;
    const auto cancelled = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
        HttpRequest req;
        req.url = server.url("/b");
        auto resp = co_await client->send(std::move(req), source);
        std::jthread stopper([&] {
            // The server counts over its whole life: the request for /a was the first, so the
            // second is the one to cancel.
            server.wait_for_requests(2);
            source.cancel();
        });
        // There is no watchdog around this body, so the token is what ends the stalled read. The
        // jthread joins when the coroutine's scope ends.
        co_return co_await all_events(std::move(resp->body), source);
    }());
    // The cancel may come before or after the "{}" event is read, so the last entry is checked and
    // not the whole list.
    ASSERT_FALSE(cancelled.empty());
    EXPECT_EQ(cancelled.back(), "ERROR:Session cancelled.");
}

// The client's workers: a transfer whose body stays open holds up neither the requests
// after it nor the client's end, which abandons it.
TEST(HttpClient, OpenBodyHoldsUpNeitherLaterRequestsNorTheClientsEnd) {
    ScriptedServer server;
    auto stalled = ScriptedResponse::sse({"{}"}, false);
    stalled.stall = true;
    server.push(stalled);
    server.push(ScriptedResponse::body(200, "{\"n\":1}"));
    server.push(ScriptedResponse::body(200, "{\"n\":2}"));
    auto client = http_client::build_client(std::nullopt);
    // The path is taken by value because the coroutine may still need it after the caller's
    // temporary is gone. The head limit of 5 s turns a request that is held up into an error entry
    // instead of a hang.
    auto get = [&client, &server](
                   std::string path) -> asio::awaitable<std::expected<HttpResponse, HttpError>> {
        HttpRequest req;
        req.url = server.url(path);
        co_return co_await client->send(std::move(req), {}, 5s);
    };
    // Declared outside the coroutine, so the stalled body stays open during both later requests
    // and outlives the client.
    std::unique_ptr<BodyStream> open;
    const auto texts = run_async([&]() -> asio::awaitable<std::vector<std::string>> {
        auto first = co_await get("/open");
        EXPECT_TRUE(first.has_value());
        if (first) open = std::move(first->body);
        std::vector<std::string> out;
        for (const char* path : {"/one", "/two"}) {
            auto resp = co_await get(path);
            if (!resp) {
                out.push_back("ERROR:" + resp.error().text);
                continue;
            }
            out.push_back(*(co_await http_client::read_all(*resp->body, {})));
        }
        co_return out;
    }());
    EXPECT_EQ(texts, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    ASSERT_NE(open, nullptr);
    // Ends the client while a transfer is still open. The body left over must then end with an
    // error instead of waiting for bytes that will not come; whether "{}" comes before that error
    // is left open.
    client.reset();
    const auto rest = run_async(all_events(std::move(open)));
    ASSERT_FALSE(rest.empty());
    EXPECT_TRUE(rest.back().starts_with("ERROR:")) << rest.back();
}

// The worker keeps the head's limit: a head that comes late but within it is taken, one
// that comes after it ends the request as timed out, and a cancelled wait ends it at once.
TEST(HttpClient, HeadLimitIsKeptByTheWorker) {
    // An absent error means that the request must succeed.
    struct Case {
        std::chrono::milliseconds head_delay;
        std::chrono::milliseconds head_limit;
        bool cancel;
        std::optional<HttpError::Kind> error;
    };
    // In turn: the head comes after 300 ms, well within 5 s; the limit of 100 ms runs out long
    // before the head; the token ends a wait that neither the head nor the limit would end so
    // soon.
    const std::vector<Case> cases = {
        {300ms, 5s, false, std::nullopt},
        {3s, 100ms, false, HttpError::Kind::TimedOut},
        {3s, 20s, true, HttpError::Kind::Cancelled},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        auto late = ScriptedResponse::body(200, "{}");
        late.head_delay = c.head_delay;
        server.push(late);
        auto client = http_client::build_client(std::nullopt);
        brelk::common::CancellationToken stop;
        // Declared after the server and the token, so it is joined before they are destroyed. It
        // stays empty unless the case cancels.
        std::jthread stopper;
        if (c.cancel) {
            stopper = std::jthread([&] {
                // Waiting for the request to arrive makes the cancel hit the wait for the head,
                // not the connecting.
                server.wait_for_requests(1);
                stop.cancel();
            });
        }
        const auto started = std::chrono::steady_clock::now();
        const auto r = run_async([&]() -> asio::awaitable<std::expected<HttpResponse, HttpError>> {
            HttpRequest req;
            req.url = server.url("/");
            co_return co_await client->send(std::move(req), stop, c.head_limit);
        }());
        const auto waited = std::chrono::steady_clock::now() - started;
        if (!c.error) {
            ASSERT_TRUE(r.has_value()) << r.error().text;
            EXPECT_EQ(r->status, 200);
            EXPECT_GE(waited, c.head_delay);
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, *c.error);
        if (!c.cancel) {
            EXPECT_GE(waited, c.head_limit);
        }
        // Both failing cases must end before the 3 s at which the head would have come, which
        // shows that they did not sit out the delay.
        EXPECT_LT(waited, c.head_delay);
    }
}

// A body whose bytes are there already is read without a race against the idle limit:
// however short the limit, what is queued and the end come through.
TEST(IdleWatchdog, ReadyBytesNeedNoWait) {
    // A body with two ways to read: read_ready serves the queue at once, while read blocks. If the
    // watchdog chose the blocking read, its limit of 1 ns would turn the result into an idle
    // error.
    class QueuedBody final : public BodyStream {
      public:
        explicit QueuedBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
        // Reading with a wait never ends by itself: only the token ends it.
        asio::awaitable<std::expected<std::size_t, ReadError>> read(
            std::span<char>, brelk::common::CancellationToken stop) override {
            (void)co_await never_.wait(stop);
            co_return std::unexpected(ReadError{ReadError::Kind::Cancelled, "cancelled"});
        }
        std::optional<std::expected<std::size_t, ReadError>> read_ready(
            std::span<char> buffer) override {
            // A present zero means the end of the body; an absent value would mean that nothing is
            // ready and send the caller to the blocking read.
            if (next_ == pieces_.size()) return std::size_t{0};
            // A piece is handed out in one go and the index moves on, so the caller's buffer must
            // hold a whole piece, here 15 bytes.
            const auto& piece = pieces_[next_++];
            const std::size_t n = std::min(buffer.size(), piece.size());
            std::copy_n(piece.data(), n, buffer.data());
            return n;
        }

      private:
        std::vector<std::string> pieces_;
        std::size_t next_ = 0;
        brelk::common::Notify never_;
    };
    auto body = std::make_unique<QueuedBody>(
        std::vector<std::string>{"data: {\"a\":1}\n\n", "data: {\"b\":2}\n\n"});
    const auto events =
        run_async(all_events(std::make_unique<sse::IdleWatchdog>(std::move(body), 1ns)));
    EXPECT_EQ(events, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
}

TEST(HttpClient, HeadLimitAndRetryAfter) {
    ScriptedServer server;
    ScriptedResponse silent;
    // The server takes the request but sends no head, so the limit of 50 ms is what ends the wait.
    silent.no_head = true;
    server.push(silent);
    auto client = http_client::build_client(std::nullopt);
    const auto r = run_async([&]() -> asio::awaitable<std::expected<HttpResponse, HttpError>> {
        HttpRequest req;
        req.url = server.url("/");
        co_return co_await client->send(std::move(req), {}, 50ms);
    }());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpError::Kind::TimedOut);

    // The clock is passed in and fixed at 22:13:20 GMT on the day used below, so the dates give
    // the same result on each run.
    const auto hint = [](std::string value) {
        Headers h;
        h.set("Retry-After", value);
        return http_client::retry_after(h, std::chrono::system_clock::from_time_t(1'700'000'000));
    };
    EXPECT_EQ(hint("7"), 7000ms);
    EXPECT_EQ(hint("+7"), 7000ms);
    // 600 s is cut to the upper bound of 120 s. A number too large to parse is not cut but counts
    // as no hint, like a negative one or a word.
    EXPECT_EQ(hint("600"), 120000ms);
    EXPECT_EQ(hint("-7"), std::nullopt);
    EXPECT_EQ(hint("soon"), std::nullopt);
    EXPECT_EQ(hint("99999999999999999999999"), std::nullopt);
    EXPECT_EQ(hint("Tue, 14 Nov 2023 22:13:50 GMT"), 30000ms);  // 30 s after the fixed now
    // Twenty seconds before the fixed now: a moment already past gives no hint.
    EXPECT_EQ(hint("Tue, 14 Nov 2023 22:13:00 GMT"), std::nullopt);
    // The base doubles with each attempt: 2000 ms * 2^2 = 8000 ms, plus a random part of at most
    // 250 ms.
    const auto d = http_client::backoff_delay(2000ms, 2, std::nullopt);
    EXPECT_GE(d, 8000ms);
    EXPECT_LE(d, 8250ms);
    // Unbounded, 2000 ms * 2^9 would be 1024000 ms; the delay stops at 64000 ms. The integer
    // division by 1000 drops the random part before comparing.
    EXPECT_EQ(http_client::backoff_delay(2000ms, 9, std::nullopt) / 1000, 64000ms / 1000);
    // A hint replaces the computed delay and gets no random part.
    EXPECT_EQ(http_client::backoff_delay(2000ms, 0, 7000ms), 7000ms);
}

// An event stream comes in pieces of a few dozen bytes, one chunk of the transfer encoding each:
// what the reader finds waiting is handed on joined, not a piece a read, whatever the reader's
// pace.
TEST(HttpClient, PiecesThatWaitForTheReaderAreJoined) {
    ScriptedServer server;
    std::vector<std::string> events;
    for (int i = 0; i < 3000; ++i) events.push_back("{\"n\":" + std::to_string(i) + "}");
    server.push(ScriptedResponse::sse(events));
    std::mutex mutex;
    std::condition_variable answered;
    bool sent = false;
    // Sets the flag under the mutex, so the waiting side cannot miss the change between its check
    // and its sleep.
    server.on_answered([&](const brelk::test_support::Answered&) {
        const std::lock_guard lock(mutex);
        sent = true;
        answered.notify_all();
    });
    auto client = http_client::build_client(std::nullopt);
    struct Read {
        std::string bytes;
        int reads = 0;
    };
    const Read got = run_async([&]() -> asio::awaitable<Read> {
        HttpRequest req;
        req.method = "POST";
        req.url = server.url("/v1/chat/completions");
        req.body = std::string("{}");
        auto resp = co_await client->send(std::move(req), {});
        EXPECT_TRUE(resp.has_value());
        {
            // Holds the reader back until the whole answer is sent, so the pieces pile up first.
            // This blocks the coroutine's thread, so the sending must not depend on that thread;
            // the inner scope gives up the lock before the reads are awaited.
            std::unique_lock lock(mutex);
            answered.wait(lock, [&] { return sent; });
        }
        Read out;
        // One MiB is more than the whole body, which is about 3000 events of at most 18 bytes, so
        // the buffer's size cannot be what splits the reads.
        std::vector<char> buffer(std::size_t{1} << 20);
        for (;;) {
            auto n = co_await resp->body->read(std::span<char>(buffer), {});
            EXPECT_TRUE(n.has_value());
            if (!n || *n == 0) break;
            ++out.reads;
            out.bytes.append(buffer.data(), *n);
        }
        co_return out;
    }());
    std::string whole;
    for (const auto& event : events) whole += "data: " + event + "\n\n";
    whole += "data: [DONE]\n\n";
    EXPECT_EQ(got.bytes, whole);
    // With 3001 events, fewer than 300 reads means more than ten events a read on average.
    EXPECT_LT(got.reads, 300) << "pieces handed on one by one";
}
