/*
 * Checks the web helpers from plain text handling up to whole HTTP exchanges. The text tests
 * compare exact results and full error messages, so a change of wording fails here too. Credential
 * lookup runs against callbacks that stand for the stores and against real environment variables.
 * The exchange tests push a scripted reply first, then send a request through a real client and
 * look at both the reply and what the server recorded. A timeout or a cut body counts as a
 * successful exchange with a flag set, while a bad method or a failed connection is an error.
 */
#include "brelk/flow_engine/web.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/providers/http_client.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/scripted_server.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::run_coroutine;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

TEST(WebLines, SplitHeadersAndQuery) {
    // Only a carriage return right before the newline is dropped; the lone one inside " b \rc" and
    // the outer blanks stay, so trimming is left to the callers.
    EXPECT_EQ(web::split_lines("a\r\n\r\n   \n b \rc\n"),
              (std::vector<std::string>{"a", " b \rc"}));

    // The split is at the first colon, which leaves the colon inside the Authorization value
    // alone.
    const auto headers =
        web::parse_header_lines("X-One:  1 \r\n\r\n \t \nAuthorization: Bearer a:b\n");
    ASSERT_TRUE(headers.has_value());
    EXPECT_EQ(*headers, (std::vector<HeaderLine>{{"X-One", "1"}, {"Authorization", "Bearer a:b"}}));
    // No header text at all is a success with an empty list, not an error.
    EXPECT_TRUE(web::parse_header_lines(std::nullopt)->empty());
    EXPECT_EQ(web::parse_header_lines("no colon").error().message,
              "invalid header line (expected 'Name: Value'): 'no colon'");
    // The message quotes the line untrimmed, with its leading blanks.
    EXPECT_EQ(web::parse_header_lines("  : v").error().message,
              "invalid header line (empty name): '  : v'");

    struct QueryCase {
        std::optional<std::string> lines;
        std::string expected;
    };
    // Each line splits at its first equals sign, both sides are trimmed and then percent-encoded,
    // so "k=v=w" becomes "k=v%3Dw". A line without an equals sign stays a bare name, while "name="
    // keeps its sign. A space becomes %20 rather than a plus, and non-ASCII text is encoded byte
    // by byte.
    const std::vector<QueryCase> queries = {
        {"a b=x&y", "a%20b=x%26y"},
        {" q = hello world \n\nflag\nk=v=w", "q=hello%20world&flag&k=v%3Dw"},
        {"name=", "name="},
        {"\xC3\xA9=~", "%C3%A9=%7E"},
        {std::nullopt, ""},
    };
    for (const auto& c : queries)
        EXPECT_EQ(web::build_query(c.lines).value(), c.expected) << c.expected;
    EXPECT_EQ(web::build_query(" =x").error().message,
              "invalid query parameter (empty name): ' =x'");
}

TEST(WebLines, AppendQuery) {
    struct Case {
        std::string url;
        std::string expected;
    };
    // The query goes in before the fragment, and a question mark after the # does not count as the
    // start of a query. No second separator is added when the URL already ends in ? or &.
    const std::vector<Case> cases = {
        {"https://h/p", "https://h/p?a%20b=x%26y"},
        {"https://h/p?x=1#frag", "https://h/p?x=1&a%20b=x%26y#frag"},
        {"https://h/p?", "https://h/p?a%20b=x%26y"},
        {"https://h/p?x=1&", "https://h/p?x=1&a%20b=x%26y"},
        {"https://h/p#a?b", "https://h/p?a%20b=x%26y#a?b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::append_query(c.url, "a%20b=x%26y"), c.expected) << c.url;
    // An empty query must leave the URL as it is, without a stray question mark.
    EXPECT_EQ(web::append_query("https://h/p#f", ""), "https://h/p#f");
}

TEST(WebBodyTemplate, Cases) {
    struct Case {
        std::string body_template;
        std::string query;
        std::string expected;  // body, or the error text
        bool ok;
    };
    // The query is escaped as JSON string content before it is put in, so its quotes, backslashes
    // and line breaks cannot end the string. The placeholder is therefore refused outside a
    // string, and a template without one must still be valid JSON.
    const std::vector<Case> cases = {
        {R"({"q":"{query}","n":1})", R"(say "hi"\)", R"({"q":"say \"hi\"\\","n":1})", true},
        {R"({"q":"{query} and {query}"})", "x", R"({"q":"x and x"})", true},
        {R"({"q":{query}})", "x", "bodyTemplate: {query} must be inside a JSON string", false},
        {R"({"q":"{query}")", "x", "bodyTemplate is not valid JSON", false},
        {R"({"fixed":true})", "ignored", R"({"fixed":true})", true},
        {R"({"fixed":)", "x", "bodyTemplate is not valid JSON", false},
        {"{\"q\":\"{query}\"}", "line\nbreak", "{\"q\":\"line\\nbreak\"}", true},
    };
    for (const auto& c : cases) {
        const auto body = web::render_body_template(c.body_template, c.query);
        // Stops the test on a mismatch, because the next line reads the body or the error
        // depending on c.ok, and only one of them exists.
        ASSERT_EQ(body.has_value(), c.ok) << c.body_template;
        EXPECT_EQ(c.ok ? *body : body.error().message, c.expected) << c.body_template;
    }
}

TEST(WebPointer, CheckAndResolve) {
    EXPECT_TRUE(web::check_pointer("").has_value());
    // In a pointer ~0 stands for a tilde and ~1 for a slash; a tilde followed by anything else, or
    // by nothing, is refused.
    EXPECT_TRUE(web::check_pointer("/a~0b/~1").has_value());
    EXPECT_EQ(web::check_pointer("a/b").error().message,
              "extractPointer 'a/b' is not a valid RFC 6901 pointer (must start with '/')");
    EXPECT_EQ(web::check_pointer("/a~2").error().message,
              "extractPointer '/a~2' is not a valid RFC 6901 pointer ('~' is legal only as '~0' or "
              "'~1')");
    EXPECT_FALSE(web::check_pointer("/a~").has_value());

    // The keys hold a slash and a tilde to exercise the escapes, and the empty key makes "/" lead
    // to 5 while "" means the whole document.
    const json doc = json::parse(R"({"a/b":{"c~d":[10,20,{"e":null}]},"":5,"list":[1]})");
    struct Case {
        std::string pointer;
        std::optional<json> value;  // none: fails
        // On failure, the pointer up to and including the first step that could not be taken,
        // still escaped: "/a~1b/c~0d/3/x" stops at index 3, so the x is left out.
        std::string walked;
    };
    // A null that is found counts as found. Array indexes with a leading zero, a minus sign or too
    // many digits fail like a missing element.
    const std::vector<Case> cases = {
        {"", doc, ""},
        {"/a~1b/c~0d/1", json(20), ""},
        {"/a~1b/c~0d/2/e", json(nullptr), ""},
        {"/", json(5), ""},
        {"/a~1b/c~0d/01", std::nullopt, "/a~1b/c~0d/01"},
        {"/a~1b/c~0d/3/x", std::nullopt, "/a~1b/c~0d/3"},
        {"/list/0/deeper", std::nullopt, "/list/0/deeper"},
        {"/missing/x", std::nullopt, "/missing"},
        {"/list/-1", std::nullopt, "/list/-1"},
        {"/list/99999999999999999999999", std::nullopt, "/list/99999999999999999999999"},
    };
    for (const auto& c : cases) {
        const auto found = web::resolve_pointer(doc, c.pointer);
        ASSERT_EQ(found.has_value(), c.value.has_value()) << c.pointer;
        if (c.value) {
            EXPECT_EQ(**found, *c.value) << c.pointer;
        } else {
            EXPECT_EQ(found.error(), c.walked) << c.pointer;
        }
    }
}

TEST(WebCredentials, EnvironmentThenSources) {
    CredentialSources sources;
    std::vector<std::string> asked;
    // Records each name it is asked for, so the test can tell which lookups got past the
    // environment.
    sources.primary = [&](std::string_view name) -> Result<std::optional<std::string>> {
        asked.emplace_back(name);
        if (name == "from-store") return std::optional<std::string>("store-secret");
        // An error from the first source does not end the lookup; like the blank value below, it
        // passes the question on to the second.
        if (name == "broken") return fail(ErrorKind::Io, "store failed");
        if (name == "blank") return std::optional<std::string>("");
        return std::optional<std::string>();
    };
    sources.secondary = [&](std::string_view name) -> Result<std::optional<std::string>> {
        if (name == "broken" || name == "blank") return std::optional<std::string>("second-secret");
        return std::optional<std::string>();
    };
    ::setenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD", "env-secret", 1);
    ::setenv("BRELK_CREDENTIAL_FROM_STORE", "", 1);
    // The name is trimmed, upper-cased and has its dash and dot turned into underscores to form
    // the end of the variable's name.
    EXPECT_EQ(web::lookup_credential(sources, "  team-token.prod ").value(), "env-secret");
    // The variable for this name is set but empty, which must count as not set, so the store
    // answers.
    EXPECT_EQ(web::lookup_credential(sources, "from-store").value(), "store-secret");
    EXPECT_EQ(web::lookup_credential(sources, "broken").value(), "second-secret");
    EXPECT_EQ(web::lookup_credential(sources, "blank").value(), "second-secret");
    EXPECT_EQ(web::lookup_credential(sources, " nowhere ").error().message,
              "credential 'nowhere' not found");
    EXPECT_EQ(web::lookup_credential(sources, "   ").error().message, "credential name is empty");
    // Sources with no callbacks set must lead to the ordinary not-found error.
    EXPECT_EQ(web::lookup_credential({}, "nothing").error().message,
              "credential 'nothing' not found");
    // The first name to reach the store is the second one looked up, which proves that a hit in
    // the environment ends the search.
    EXPECT_EQ(asked.front(), "from-store");
    ::unsetenv("BRELK_CREDENTIAL_TEAM_TOKEN_PROD");
    ::unsetenv("BRELK_CREDENTIAL_FROM_STORE");
}

TEST(WebSmallHelpers, Base64DisplayAndControls) {
    // The length is given because the bytes start with a NUL, at which a plain C string would end.
    EXPECT_EQ(web::base64(std::string("\x00\xFF\x10hi", 5)), "AP8QaGk=");
    EXPECT_EQ(web::base64(""), "");
    EXPECT_EQ(web::header_display({{"A", "1"}, {"b", ""}}),
              (std::vector<std::string>{"A: 1", "b: "}));
    EXPECT_TRUE(web::has_control_chars("a\rb"));
    EXPECT_TRUE(web::has_control_chars("a\nb"));
    EXPECT_TRUE(web::has_control_chars(std::string("a\0b", 3)));
    // A tab is allowed, unlike a carriage return, a line feed or a NUL.
    EXPECT_FALSE(web::has_control_chars("a\tb"));
}

// Runs each exchange to its end on the calling thread's behalf, so the tests read like plain
// calls. GoogleTest builds a new fixture for each test, so queued replies and recorded requests do
// not carry over.
class WebExchangeTest : public ::testing::Test {
  protected:
    Result<WebReply> send(WebExchange request) {
        return run_coroutine(web::exchange(*client_, std::move(request)));
    }
    // Declared before the client so that it is destroyed after it.
    ScriptedServer server_;
    std::shared_ptr<providers::HttpClient> client_ =
        providers::http_client::build_client(std::nullopt);
};

TEST_F(WebExchangeTest, SendsHeadersInOrderAndReadsTheReply) {
    server_.push(ScriptedResponse::body(201, R"({"ok":true})").header("X-Answer", "42"));
    WebExchange request;
    request.method = "PATCH";
    request.url = server_.url("/items?x=1");
    // The names are deliberately not in alphabetical order, so a container that sorts them would
    // fail the check below.
    request.headers = {{"X-Second", "2"}, {"X-First", "1"}, {"X-Third", "3"}};
    request.body = "payload";
    const auto reply = send(request);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    EXPECT_FALSE(reply->truncated);
    EXPECT_FALSE(reply->timed_out);
    EXPECT_NE(std::ranges::find(reply->headers, HeaderLine{"X-Answer", "42"}),
              reply->headers.end());
    const auto recorded = server_.requests().at(0);
    EXPECT_EQ(recorded.method, "PATCH");
    EXPECT_EQ(recorded.target, "/items?x=1");
    EXPECT_EQ(recorded.body, "payload");
    // Keeps only the headers set by this test, since the client may add its own; the recorded
    // names are in lower case.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& header : recorded.headers) {
        if (header.first.starts_with("x-")) ours.push_back(header);
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"x-second", "2"}, {"x-first", "1"}, {"x-third", "3"}}));
}

TEST_F(WebExchangeTest, LimitTimeOutAndFailures) {
    // The body is five times the limit, so exactly the first 1000 bytes must come back, with the
    // flag set.
    server_.push(ScriptedResponse::body(200, std::string(5000, 'a')));
    WebExchange limited;
    limited.method = "GET";
    limited.url = server_.url("/big");
    limited.response_limit = 1000;
    const auto cut = send(limited);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->body, std::string(1000, 'a'));
    EXPECT_TRUE(cut->truncated);

    auto slow = ScriptedResponse::body(200, "late");
    // Far longer than the 300 ms timeout, so the time runs out before the reply's head arrives.
    slow.head_delay = std::chrono::seconds(5);
    server_.push(slow);
    WebExchange timed;
    timed.method = "GET";
    timed.url = server_.url("/slow");
    timed.timeout_ms = 300;
    const auto timed_out = send(timed);
    ASSERT_TRUE(timed_out.has_value());
    EXPECT_TRUE(timed_out->timed_out);

    // Sends one chunk at once and then hangs, which shows that the timeout also covers reading the
    // body.
    ScriptedResponse stalled;
    stalled.chunks = {{"part", std::chrono::milliseconds(0)}};
    stalled.stall = true;
    server_.push(stalled);
    // The request can be used again with its timeout because send takes its own copy.
    timed.url = server_.url("/stall");
    const auto body_timed_out = send(timed);
    ASSERT_TRUE(body_timed_out.has_value());
    EXPECT_TRUE(body_timed_out->timed_out);

    WebExchange bad_method;
    // A space is not allowed in an HTTP token, so no reply is queued for this request.
    bad_method.method = "GE T";
    bad_method.url = server_.url("/");
    EXPECT_EQ(send(bad_method).error().message,
              "invalid HTTP method 'GE T': the method is not a valid HTTP token");

    WebExchange refused;
    refused.method = "get";
    refused.url = "http://127.0.0.1:1/";
    const auto failed = send(refused);
    ASSERT_FALSE(failed.has_value());
    // Only the presence of a message is checked, as the text of a connection failure is not fixed
    // here.
    EXPECT_FALSE(failed.error().message.empty());
}

}  // namespace
}  // namespace brelk::flow
