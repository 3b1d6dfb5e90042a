/*
 * Runs the http.request and api.query nodes against a scripted local server and checks both sides:
 * the request the server recorded and the outcome the node returned. A test queues a reply with
 * push, runs a node through the fixture, then reads the ports, notes or error, and often
 * server.requests(). Replies are used up in the order they were queued, while recorded requests
 * pile up over a whole test, so indexes count from its first call. The tables of refused settings
 * queue no reply, because those runs must stop before anything is sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "node_runner.hpp"

namespace brelk::flow {
namespace {

using nlohmann::json;
using test_support::ScriptedResponse;
using test_support::ScriptedServer;

// Returned by the fixture's credential lookup. Tests expect it whole in the request header and
// replaced by *** in error text.
constexpr const char* kHttpNodesSecret = "api-secret-987";

// Gives each test its own server and a context with a real HTTP client and a one-entry credential
// lookup.
class HttpNodes : public ::testing::Test {
  protected:
    HttpNodes() {
        auto shared = std::make_shared<FlowRuntimeContext>();
        shared->http_client = providers::http_client::build_client(std::nullopt);
        shared->credentials.primary =
            [](std::string_view name) -> Result<std::optional<std::string>> {
            // An unknown name gives an empty optional inside a successful Result, not an error.
            // That is the case behind the "credential 'other' not found" row.
            if (name == "api-key") return std::optional<std::string>(kHttpNodesSecret);
            return std::optional<std::string>();
        };
        context = shared;
    }

    // Runs one node of any type with the fixture's context; parameters are the configured
    // settings, inputs the values wired to its ports.
    NodeOutcome run(std::string type, ParameterMap parameters, const test::Inputs& inputs = {}) {
        return test::run(std::move(type), std::move(parameters), inputs, std::nullopt, context);
    }

    // Runs api.query from a set of settings that is valid by itself, so a test names only what it
    // changes.
    NodeOutcome query(ParameterMap more, const test::Inputs& inputs = {}) {
        ParameterMap parameters = {{"url", server.url("/search")},
                                   {"query", "find me"},
                                   {"bodyTemplate", R"({"q":"{query}"})"}};
        // insert_or_assign replaces a default of the same name; a plain insert would keep the
        // default and the row would test nothing.
        for (auto& [name, value] : more) parameters.insert_or_assign(name, value);
        return run("api.query", std::move(parameters), inputs);
    }

    ScriptedServer server;
    RunContext context;
};

// Checks the URL parser alone: it returns the scheme in lower case, or nullopt when the text is
// not an absolute URL with a host.
TEST(UrlScheme, AbsoluteUrlsOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> scheme;
    };
    // ftp is recognised here, and the nodes refuse it later. The refused rows cover a missing
    // host, a port above 65535, a signed port, a space in the host or in front, a scheme starting
    // with a digit and an unclosed IPv6 bracket.
    const std::vector<Case> cases = {
        {"https://example.com/a?b#c", "https"},
        {"HTTP://Example.com", "http"},
        {"http://user:pw@127.0.0.1:8080/", "http"},
        {"http://[::1]:9/x", "http"},
        {"ftp://host/file", "ftp"},
        {"http:/x", std::nullopt},
        {"http://", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://host:99999/", std::nullopt},
        {"http://host:+80/", std::nullopt},
        {"http://ho st/", std::nullopt},
        {" http://host/", std::nullopt},
        {"1http://host/", std::nullopt},
        {"example.com/path", std::nullopt},
        {"http://[::1/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(nodes_ext::url_scheme(c.url), c.scheme) << c.url;
}

TEST_F(HttpNodes, RequestSendsQueryHeadersAndBody) {
    // The reply starts with a three-byte UTF-8 byte order mark and has spaces around the JSON, to
    // show what each port strips.
    server.push(
        ScriptedResponse::body(201, "\xEF\xBB\xBF  {\"ok\": true}  ").header("X-Reply", "yes"));
    // Both a query parameter and a query input are given, and the input must win. Each of its
    // lines is one pair, split at the first equals sign: "a b=x&y" has the name "a b" and the
    // value "x&y", and "flag" has no value.
    const auto outcome = run("http.request",
                             {{"url", server.url("/items#frag")},
                              {"method", " post "},
                              {"headers", "X-One: 1\nX-Two:  two "},
                              {"query", "ignored=1"},
                              {"timeoutSeconds", "30"}},
                             {{"query", "a b=x&y\nflag"}, {"body", json{{"k", 1}}}});
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    const auto values = outcome.values();
    EXPECT_EQ(values.at("status"), "201");
    // The body port loses the byte order mark but keeps the spaces; the json port is trimmed as
    // well.
    EXPECT_EQ(values.at("body"), "  {\"ok\": true}  ");
    EXPECT_EQ(values.at("json"), "{\"ok\": true}");
    EXPECT_NE(values.at("headers").get<std::string>().find("X-Reply: yes"), std::string::npos);
    EXPECT_TRUE(outcome.notes.empty());
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/items?a%20b=x%26y&flag");  // the fragment is never sent
    // A JSON value wired to body is sent as compact text.
    EXPECT_EQ(request.body, R"({"k":1})");
    EXPECT_EQ(request.header("x-one"), "1");
    EXPECT_EQ(request.header("x-two"), "two");
}

TEST_F(HttpNodes, RequestStatusEncodingAndLimits) {
    server.push(ScriptedResponse::body(404, "not here", "text/plain"));
    // With failOnError off, a 404 is an ordinary outcome: the ports are filled and the status is
    // left as a note. The json port stays unset because the body does not parse.
    const auto lenient = run("http.request", {{"url", server.url("/x")}, {"failOnError", "false"}});
    EXPECT_FALSE(lenient.failed_flag);
    EXPECT_EQ(test::value_of(lenient, "status"), "404");
    EXPECT_EQ(test::value_of(lenient, "body"), "not here");
    EXPECT_EQ(test::value_of(lenient, "json"), "<none>");
    EXPECT_EQ(lenient.notes, (std::vector<std::string>{"HTTP 404"}));

    // The body is 2503 characters and the error keeps the last 2000, so 1997 of the e's remain in
    // front of END. The end is kept, not the start.
    server.push(ScriptedResponse::body(500, std::string(2500, 'e') + "END", "text/plain"));
    EXPECT_EQ(test::error_of(run("http.request", {{"url", server.url("/x")}})),
              "HTTP 500: " + std::string(1997, 'e') + "END");

    // The length is passed explicitly because the data starts with a zero byte, which would end a
    // C string at once.
    server.push(
        ScriptedResponse::body(200, std::string("\x00\xFF{}", 4), "application/octet-stream"));
    const auto binary =
        run("http.request", {{"url", server.url("/bin")}, {"responseEncoding", " BASE64 "}});
    // The four bytes 00 FF 7B 7D encode to this text. Although the last two spell {}, base64 mode
    // leaves the json port unset.
    EXPECT_EQ(test::value_of(binary, "body"), "AP97fQ==");
    EXPECT_EQ(test::value_of(binary, "json"), "<none>");

    // One byte more than 1 MB (1,048,576 bytes), the smallest body that must be refused. The limit
    // "+1" also shows that a leading plus sign is accepted.
    server.push(ScriptedResponse::body(200, std::string(1'048'577, 'a'), "text/plain"));
    EXPECT_EQ(
        test::error_of(run("http.request", {{"url", server.url("/big")}, {"maxResponseMb", "+1"}})),
        "response too large (max 1 MB)");

    auto slow = ScriptedResponse::body(200, "late");
    // The delay must stay well above the one-second timeout below, or the reply could arrive in
    // time.
    slow.head_delay = std::chrono::seconds(3);
    server.push(slow);
    EXPECT_EQ(test::error_of(
                  run("http.request", {{"url", server.url("/slow")}, {"timeoutSeconds", "1"}})),
              "request timed out after 1s");

    // Nothing is expected to listen on port 1, so the connection fails. Only the prefix is
    // compared, which leaves the rest of the message free to vary.
    EXPECT_TRUE(test::error_of(run("http.request", {{"url", "http://127.0.0.1:1/"}}))
                    .starts_with("request failed: "));
}

TEST_F(HttpNodes, RequestChecksInOrder) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // Each row has one bad setting. Messages quote the value after clean-up: "fetch" is reported
    // as 'FETCH' and "UTF-16" as 'utf-16', while a bad URL or header line is quoted as typed.
    const std::vector<Case> cases = {
        {{{"url", "  "}}, "url is required"},
        {{{"url", "ftp://host/x"}}, "url must be an absolute http/https URL, got 'ftp://host/x'"},
        {{{"url", "http://h/"}, {"query", "=x"}}, "invalid query parameter (empty name): '=x'"},
        {{{"url", "http://h/"}, {"method", "fetch"}},
         "method must be one of GET, POST, PUT, PATCH, DELETE, HEAD, got 'FETCH'"},
        {{{"url", "http://h/"}, {"responseEncoding", "UTF-16"}},
         "responseEncoding must be 'utf-8' or 'base64', got 'utf-16'"},
        {{{"url", "http://h/"}, {"timeoutSeconds", "1.5"}},
         "timeoutSeconds must be a non-negative integer, got '1.5'"},
        {{{"url", "http://h/"}, {"maxResponseMb", "0"}},
         "maxResponseMb must be a positive integer"},
        {{{"url", "http://h/"}, {"failOnError", "no"}},
         "failOnError must be 'true' or 'false', got 'no'"},
        {{{"url", "http://h/"}, {"headers", "broken"}},
         "invalid header line (expected 'Name: Value'): 'broken'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::error_of(run("http.request", c.parameters)), c.error);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpNodes, QuerySendsTheRenderedBodyAndCredential) {
    server.push(
        ScriptedResponse::body(200, R"({"data":{"items":[{"name":"first"},{"name":{"x":1}}]}})"));
    // The wired query holds quotes and a newline, which must be escaped to keep the rendered body
    // valid JSON. It also replaces the default "find me".
    const auto outcome = query({{"method", "put"},
                                {"extractPointer", "/data/items/0/name"},
                                {"authHeaderName", "X-Api-Key"},
                                {"credentialRef", "api-key"},
                                {"authPrefix", "Token "},
                                {"headers", "X-Trace: 7"}},
                               {{"query", "say \"hi\"\nnow"}});
    ASSERT_FALSE(outcome.failed_flag) << outcome.error.value_or("");
    EXPECT_EQ(outcome.values(),
              (PortValues{{"status", "200"},
                          {"json", R"({"data":{"items":[{"name":"first"},{"name":{"x":1}}]}})"},
                          {"result", "first"}}));
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, R"({"q":"say \"hi\"\nnow"})");
    // The prefix is joined to the secret as it stands, so the space after Token has to be part of
    // authPrefix.
    EXPECT_EQ(request.header("x-api-key"), std::string("Token ") + kHttpNodesSecret);
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("x-trace"), "7");

    server.push(
        ScriptedResponse::body(200, R"({"data":{"items":[{"name":"first"},{"name":{"x":1}}]}})"));
    // A string found by the pointer comes out bare, as "first" did above, but an object comes out
    // as compact JSON.
    EXPECT_EQ(test::value_of(query({{"extractPointer", "/data/items/1/name"}}), "result"),
              R"({"x":1})");
    server.push(ScriptedResponse::body(200, "plain answer", "text/plain"));
    // Without a pointer the result is the whole body. As it is not JSON, there is no json port at
    // all. A content-type given in headers replaces the default application/json.
    const auto whole = query({{"headers", "content-type: text/plain"}});
    EXPECT_EQ(whole.values(), (PortValues{{"status", "200"}, {"result", "plain answer"}}));
    EXPECT_EQ(server.requests().at(2).header("content-type"), "text/plain");
}

TEST_F(HttpNodes, QueryAnswerTable) {
    const std::string body = R"({"list":[10,20]})";
    struct Case {
        int status;
        std::string reply;
        ParameterMap parameters;
        std::string error;   // "" for a success
        std::string result;  // on success
    };
    // Pointers follow strict array rules: 01 is no index because of its leading zero, and
    // /list/1/x fails because 20 has no members. In the 404 row the result stays empty though
    // /list/0 would match. The 500 row has the server echo the secret, which must come back
    // masked.
    const std::vector<Case> cases = {
        {200,
         body,
         {{"extractPointer", "/list/01"}},
         "extractPointer '/list/01' did not match the response (failed at '/list/01')",
         ""},
        {200,
         body,
         {{"extractPointer", "/list/1/x"}},
         "extractPointer '/list/1/x' did not match the response (failed at '/list/1/x')",
         ""},
        {200, body, {{"extractPointer", "/list/1"}}, "", "20"},
        {200,
         "not json",
         {{"extractPointer", "/a"}},
         "extractPointer is set but the response body is not valid JSON",
         ""},
        {404, body, {{"extractPointer", "/list/0"}, {"failOnError", "false"}}, "", ""},
        {500,
         std::string("boom ") + kHttpNodesSecret,
         {{"authHeaderName", "Authorization"}, {"credentialRef", "api-key"}},
         "HTTP 500: boom ***",
         ""},
    };
    for (const auto& c : cases) {
        server.push(ScriptedResponse::body(c.status, c.reply));
        const auto outcome = query(c.parameters);
        EXPECT_EQ(test::error_of(outcome), c.error) << c.reply;
        // Failed rows have no result to compare.
        if (c.error.empty()) {
            EXPECT_EQ(test::value_of(outcome, "result"), c.result) << c.reply;
        }
    }
    server.push(ScriptedResponse::body(404, body));
    EXPECT_EQ(query({{"failOnError", "false"}}).notes, (std::vector<std::string>{"HTTP 404"}));
}

TEST_F(HttpNodes, QueryChecksInOrder) {
    struct Case {
        ParameterMap parameters;
        std::string error;
    };
    // Rows change query()'s valid settings just enough to reach one message. url_scheme accepts an
    // upper-case HTTPS, but this node refuses it. Forbidden header names match in any case and are
    // quoted as typed, whereas authHeaderName is reported in its usual spelling. The authPrefix
    // row holds a newline, which could otherwise split the header in two.
    const std::vector<Case> cases = {
        {{{"url", ""}}, "url is required"},
        {{{"url", "HTTPS://h/x"}}, "url must be an absolute http/https URL, got 'HTTPS://h/x'"},
        {{{"url", "https://"}}, "url must be an absolute http/https URL, got 'https://'"},
        {{{"method", "GET"}}, "method must be one of POST, PUT, PATCH, got 'GET'"},
        {{{"query", " "}}, "query is required (wire the query input or set the parameter)"},
        {{{"bodyTemplate", " "}}, "bodyTemplate is required"},
        {{{"bodyTemplate", R"({"q": {query}})"}},
         "bodyTemplate: {query} must be inside a JSON string"},
        {{{"bodyTemplate", R"({"q": "{query}")"}}, "bodyTemplate is not valid JSON"},
        {{{"extractPointer", "a"}},
         "extractPointer 'a' is not a valid RFC 6901 pointer (must start with '/')"},
        {{{"extractPointer", "/a~2"}},
         "extractPointer '/a~2' is not a valid RFC 6901 pointer ('~' is legal only as '~0' or "
         "'~1')"},
        {{{"headers", "AUTHORIZATION: Bearer x"}},
         "header 'AUTHORIZATION' is not allowed in headers (stored in plaintext); use "
         "authHeaderName + credentialRef"},
        {{{"headers", "Cookie: a=b"}},
         "header 'Cookie' is not allowed in headers (stored in plaintext); use authHeaderName + "
         "credentialRef"},
        {{{"credentialRef", "api-key"}},
         "credentialRef is set but authHeaderName is empty; set authHeaderName to the header that "
         "should carry the secret"},
        {{{"authHeaderName", "content-length"}, {"credentialRef", "api-key"}},
         "Content-Length is managed automatically and must not be set"},
        {{{"authHeaderName", "content-type"}, {"credentialRef", "api-key"}},
         "authHeaderName must be an authentication header; 'Content-Type' is not allowed"},
        {{{"authHeaderName", "X-Key"}}, "credentialRef is required when authHeaderName is set"},
        {{{"authHeaderName", "X-Key"}, {"credentialRef", "other"}}, "credential 'other' not found"},
        {{{"authHeaderName", "X-Key"}, {"credentialRef", "api-key"}, {"authPrefix", "a\nb "}},
         "auth header contains control characters"},
        {{{"maxResponseMb", "many"}}, "maxResponseMb must be a positive integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(test::error_of(query(c.parameters)), c.error);
    // Rows that keep the default url point at this server, so a request sent before the checks
    // finish would show up here.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpNodes, QueryTransportFailureIsMasked) {
    ::setenv("BRELK_CREDENTIAL_NODE_TEST_KEY", "127.0.0.1", 1);
    // The fixture's lookup does not know node-test-key, so the value comes from the environment
    // variable, whose name holds the credential name in upper case with underscores. The secret
    // equals the host in the url, so an unmasked transport error would show it.
    const auto outcome = query({{"url", "http://127.0.0.1:1/x"},
                                {"authHeaderName", "X-Key"},
                                {"credentialRef", "node-test-key"}});
    ::unsetenv("BRELK_CREDENTIAL_NODE_TEST_KEY");
    const auto error = test::error_of(outcome);
    EXPECT_TRUE(error.starts_with("request failed: ")) << error;
    EXPECT_EQ(error.find("127.0.0.1"), std::string::npos) << error;
    // Finding the mask proves the address was in the message and was replaced, not merely absent.
    EXPECT_NE(error.find("***"), std::string::npos) << error;
}

}  // namespace
}  // namespace brelk::flow
