#pragma once

// The HTTP exchange of flow nodes and the small text helpers of the HTTP, API and model nodes.
//
//     WebExchange request{.method = "GET", .url = web::append_query(url, *query), .timeout_ms =
//     30'000}; auto reply = co_await web::exchange(*context.http_client, std::move(request), stop);
//     if (!reply) ...             // transport failure: the client's text
//     if (reply->timed_out) ...   // status, headers and body otherwise

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/flow_engine/runtime_context.hpp"

namespace brelk::flow {

// One header: name and value, both trimmed.
struct HeaderLine {
    std::string name;
    std::string value;

    friend bool operator==(const HeaderLine&, const HeaderLine&) = default;
};

// One request of the exchange.
struct WebExchange {
    std::string method;  // any HTTP token, case kept
    std::string url;
    std::vector<HeaderLine> headers;  // sent in this order
    std::optional<std::string> body;
    std::uint64_t timeout_ms = 0;      // 0: none
    std::uint64_t response_limit = 0;  // bytes; 0: none
};

// What came back when the transport did not fail.
struct WebReply {
    std::uint16_t status = 0;
    std::vector<HeaderLine> headers;
    std::string body;  // bytes, at most the response limit
    bool truncated = false;
    bool timed_out = false;
};

// The names the HTTP and API node kinds use for the same records.
using HttpCall = WebExchange;
using HttpReply = WebReply;

}  // namespace brelk::flow

namespace brelk::flow::web {

// Sends the request; a transport failure is an error with the client's text, a time-out a
// reply with `timed_out` set. A bad method gives "invalid HTTP method '<m>': <why>".
boost::asio::awaitable<Result<WebReply>> exchange(providers::HttpClient& client,
                                                  WebExchange request,
                                                  common::CancellationToken stop = {});

// CR LF made LF, split at LF, blank lines dropped; kept lines are not trimmed.
std::vector<std::string> split_lines(std::string_view text);

// "Name: Value" lines, trimmed; nothing gives no headers.
Result<std::vector<HeaderLine>> parse_header_lines(std::optional<std::string_view> text);

// "name=value" lines percent-encoded and joined with '&'; nothing gives "".
Result<std::string> build_query(std::optional<std::string_view> text);

// The query placed before the URL's fragment behind '?', '&' or nothing; an empty query
// leaves the URL as it is.
std::string append_query(std::string_view url, std::string_view query);

// The JSON body template with every "{query}" replaced by the query as JSON string content.
Result<std::string> render_body_template(std::string_view body_template, std::string_view query);

// Accepts "" or a pointer starting with '/' whose '~' are all "~0" or "~1".
Status check_pointer(std::string_view pointer);

// The value the pointer selects, or the pointer walked up to and including the failing token.
std::expected<const nlohmann::json*, std::string> resolve_pointer(const nlohmann::json& value,
                                                                  std::string_view pointer);

// BRELK_CREDENTIAL_<NAME> of this process, then the sources in order.
Result<std::string> lookup_credential(const CredentialSources& sources, std::string_view name);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// "Name: Value" for each header, in order.
std::vector<std::string> header_display(const std::vector<HeaderLine>& headers);

// True when the text holds CR, LF or NUL.
bool has_control_chars(std::string_view text);

}  // namespace brelk::flow::web
