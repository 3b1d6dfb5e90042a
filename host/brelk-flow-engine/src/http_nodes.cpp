// http.request and api.query: one request each through the run's shared HTTP client.

#include <array>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/flow_engine/web.hpp"
#include "ext_params.hpp"

namespace brelk::flow::nodes_ext {
namespace {

// A megabyte in maxResponseMb is 1,048,576 bytes, so the default of 10 lets send accept 10,485,760
// bytes.
constexpr std::uint64_t kMebibyte = 1'048'576;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Methods are compared after ascii_upper, so entries must be upper case. The refusal message lists
// them in this order.
constexpr std::array<std::string_view, 6> kRequestMethods = {"GET",   "POST",   "PUT",
                                                             "PATCH", "DELETE", "HEAD"};
constexpr std::array<std::string_view, 3> kQueryMethods = {"POST", "PUT", "PATCH"};
// Names api_query refuses in the headers parameter. They are matched against the lower-cased
// header name, so a new entry must be written in lower case.
constexpr std::array<std::string_view, 6> kCredentialHeaders = {
    "authorization", "proxy-authorization",      "cookie", "x-api-key",
    "api-key",       "ocp-apim-subscription-key"};

// Changes a to z and leaves other bytes as they are, whatever the locale.
std::string ascii_upper(std::string_view input) {
    std::string upper(input);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool contains(std::span<const std::string_view> list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

std::string join(std::span<const std::string_view> list) {
    std::string joined;
    for (const auto item : list) {
        if (!joined.empty()) joined += ", ";
        joined += item;
    }
    return joined;
}

// An empty optional equals neither text, so a URL that url_scheme refuses is refused here too. The
// comparison is case-sensitive and relies on url_scheme returning lower case.
bool is_http_scheme(const std::optional<std::string>& scheme) {
    return scheme == "http" || scheme == "https";
}

// The time limit, the answer's size limit and the status rule, read by both kinds.
struct Limits {
    std::uint32_t timeout_seconds = 0;
    std::uint64_t max_mb = 10;
    bool fail_on_error = true;
};

// Stops at the first parameter that does not read. Both nodes call this before sending, so a bad
// limit costs no request.
Result<Limits> read_limits(const NodeInvocation& invocation) {
    Limits limits;
    const auto timeout = procs::read_timeout_seconds(param_or(invocation, "timeoutSeconds", "0"));
    if (!timeout) return std::unexpected(timeout.error());
    limits.timeout_seconds = *timeout;
    const auto max_mb =
        number_text::parse_unsigned(trimmed_param(invocation, "maxResponseMb", "10"));
    // The upper bound keeps the multiplication by kMebibyte in send from overflowing 64 bits: the
    // largest value let through is 17,592,186,044,415. Zero, unreadable and too large values share
    // one message.
    if (!max_mb || *max_mb == 0 ||
        *max_mb > std::numeric_limits<std::uint64_t>::max() / kMebibyte) {
        return fail(ErrorKind::Input, "maxResponseMb must be a positive integer");
    }
    limits.max_mb = *max_mb;
    const auto fail_on_error =
        procs::read_flag(param_or(invocation, "failOnError", "true"), "failOnError");
    if (!fail_on_error) return std::unexpected(fail_on_error.error());
    limits.fail_on_error = *fail_on_error;
    return limits;
}

// The body bytes as text: invalid UTF-8 replaced, one leading byte-order mark dropped.
std::string decoded_body(std::string_view bytes) {
    // Sanitizing comes first; the mark is itself valid UTF-8, so it is still there to be found
    // afterwards.
    std::string decoded = text::sanitize_utf8(bytes);
    if (std::string_view(decoded).starts_with(kByteOrderMark))
        decoded.erase(0, kByteOrderMark.size());
    return decoded;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::string status_failure(std::uint16_t status, std::string_view body) {
    return "HTTP " + std::to_string(status) + ": " + procs::tail_chars(body, kErrorTail);
}

std::string status_note(std::uint16_t status) { return "HTTP " + std::to_string(status); }

// The trimmed body when it is JSON.
std::optional<std::string> json_text(std::string_view body) {
    // Returns the text as the server wrote it, not a re-serialized form; the parse here serves as
    // a test and its result is dropped. A blank body counts as no JSON.
    const auto trimmed = text::trim(body);
    if (trimmed.empty() || !common::json::parse(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

// Sends the request; the failure texts of a transport error, a time-out and a too large
// answer are the node's, the secret masked in the first.
asio::awaitable<std::expected<HttpReply, std::string>> send(
    const FlowRuntimeContext& context, HttpCall call, const Limits& limits,
    common::CancellationToken stop, std::optional<std::string_view> secret) {
    if (!context.http_client) co_return std::unexpected("request failed: no HTTP client");
    // Widened before multiplying, since milliseconds can outgrow 32 bits: 5,000,000 seconds are
    // 5,000,000,000 ms.
    call.timeout_ms = std::uint64_t{limits.timeout_seconds} * 1'000;
    call.response_limit = limits.max_mb * kMebibyte;
    auto reply = co_await web::exchange(*context.http_client, std::move(call), stop);
    if (!reply)
        co_return std::unexpected(
            procs::redact("request failed: " + reply.error().message, secret));
    // Tested before truncation, so a reply marked as both is reported as a time-out. Neither kind
    // of reply reaches the status handling in the nodes.
    if (reply->timed_out) {
        co_return std::unexpected("request timed out after " +
                                  std::to_string(limits.timeout_seconds) + "s");
    }
    if (reply->truncated)
        co_return std::unexpected("response too large (max " + std::to_string(limits.max_mb) +
                                  " MB)");
    co_return std::move(*reply);
}

// The secret is kept beside the finished header because the header value also holds the prefix,
// while masking needs the bare secret.
struct Credential {
    std::string secret;
    HeaderLine header;
};

// The authentication header of api.query, when one is asked for.
std::expected<std::optional<Credential>, std::string> read_auth(const NodeInvocation& invocation,
                                                                const FlowRuntimeContext& context) {
    // There are three results: an error for a contradictory setup, an empty optional when neither
    // name nor reference is set, and otherwise the credential. The name and the reference have to
    // be given together.
    const std::string header_name = trimmed_param(invocation, "authHeaderName");
    const std::string credential_ref = trimmed_param(invocation, "credentialRef");
    if (header_name.empty()) {
        if (!credential_ref.empty()) {
            return std::unexpected(
                "credentialRef is set but authHeaderName is empty; set authHeaderName to the "
                "header that should carry "
                "the secret");
        }
        return std::nullopt;
    }
    if (text::iequals_ascii(header_name, "Content-Length")) {
        return std::unexpected("Content-Length is managed automatically and must not be set");
    }
    if (text::iequals_ascii(header_name, "Content-Type")) {
        return std::unexpected(
            "authHeaderName must be an authentication header; 'Content-Type' is not allowed");
    }
    if (credential_ref.empty())
        return std::unexpected("credentialRef is required when authHeaderName is set");
    // Looked up after the name checks, so a setup refused above does not touch the credential
    // store.
    auto secret = web::lookup_credential(context.credentials, credential_ref);
    if (!secret) return std::unexpected(secret.error().message);
    // Prefix and secret are joined with nothing between them, so a separating space must be part
    // of authPrefix: "Bearer " and "abc" give "Bearer abc".
    std::string value = param_or(invocation, "authPrefix") + *secret;
    // Checked on the joined value, which covers prefix and secret at once; a line break in either
    // could end the header early and start another. The message leaves the value out.
    if (web::has_control_chars(value))
        return std::unexpected("auth header contains control characters");
    return Credential{std::move(*secret), HeaderLine{header_name, std::move(value)}};
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
    for (const char c : url) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // be taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
    const auto colon = url.find(':');
    // Refusing a colon in first place also guarantees that the scheme is not empty when front() is
    // read below.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string scheme = text::ascii_lower(url.substr(0, colon));
    if (scheme.front() < 'a' || scheme.front() > 'z') return std::nullopt;
    for (const char c : scheme) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information has to go before the port is looked for, because "user:pass@host" has a
    // colon of its own. The last '@' counts, so "a@b@host" leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // A closing bracket right after the opening one means an empty address, "[]".
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        // The brackets stay on the host, since the check further down uses them to tell an IP
        // literal from a name. After the closing bracket nothing but ":port" may follow, so
        // "[::1]x" is refused.
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
        // Splits at the first colon, so an IPv6 address without brackets such as "::1" ends up
        // with an empty host and is refused below.
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (host.starts_with('[')) {
        // Taking two off the size drops both brackets; the branch above has made sure that at
        // least one character lies between them.
        if (host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
            std::string_view::npos) {
            return std::nullopt;
        }
    } else if (host.empty() || host.find_first_of("<>^|%[]\\\"`{}") != std::string_view::npos) {
        return std::nullopt;
    }
    if (!port.empty()) {
        const auto number = number_text::parse_unsigned(port);
        // A leading '+' is refused here, whatever parse_unsigned makes of it. 65535 passes and
        // 65536 does not.
        if (port.front() == '+' || !number || *number > 65'535) return std::nullopt;
    }
    return scheme;
}

// Checks every parameter first, then sends once and turns the reply into outputs. Both arguments
// are references held across the suspension, so the caller must keep them alive until the
// coroutine has finished.
asio::awaitable<NodeOutcome> http_request_node(const NodeInvocation& invocation,
                                               const FlowRuntimeContext& context) {
    const std::string url = param_or(invocation, "url");
    if (text::is_blank(url)) co_return NodeOutcome::failed("url is required");
    if (!is_http_scheme(url_scheme(url))) {
        co_return NodeOutcome::failed("url must be an absolute http/https URL, got '" + url + "'");
    }
    const auto query_lines = nodes::input_or_param(invocation, "query");
    const auto query = web::build_query(query_lines);
    if (!query) co_return detail::failed(query.error());
    const std::string method = ascii_upper(trimmed_param(invocation, "method", "GET"));
    if (!contains(kRequestMethods, method)) {
        co_return NodeOutcome::failed("method must be one of " + join(kRequestMethods) + ", got '" +
                                      method + "'");
    }
    const std::string encoding =
        text::ascii_lower(trimmed_param(invocation, "responseEncoding", "utf-8"));
    if (encoding != "utf-8" && encoding != "base64") {
        co_return NodeOutcome::failed("responseEncoding must be 'utf-8' or 'base64', got '" +
                                      encoding + "'");
    }
    const auto limits = read_limits(invocation);
    if (!limits) co_return detail::failed(limits.error());
    auto headers = web::parse_header_lines(nodes::param(invocation, "headers"));
    if (!headers) co_return detail::failed(headers.error());
    auto body = nodes::input_or_param(invocation, "body");

    HttpCall call{
        .method = method, .url = web::append_query(url, *query), .headers = std::move(*headers)};
    // An empty body is treated like none at all, and call.body keeps its default.
    if (body && !body->empty()) call.body = std::move(*body);
    // This node looks up no credential, so there is no secret to mask in a transport error.
    auto reply = co_await send(context, std::move(call), *limits, invocation.stop, std::nullopt);
    if (!reply) co_return NodeOutcome::failed(std::move(reply.error()));

    const bool base64 = encoding == "base64";
    // Base64 is taken from the raw bytes, so binary answers survive unchanged; the text form
    // replaces invalid UTF-8. The same text goes into the failure message, which therefore shows
    // base64 when that encoding was chosen.
    const std::string body_text = base64 ? web::base64(reply->body) : decoded_body(reply->body);
    if (!is_success(reply->status) && limits->fail_on_error) {
        co_return NodeOutcome::failed(status_failure(reply->status, body_text));
    }
    // The separator goes before each line but the first, so the output has no trailing newline.
    std::string header_lines;
    for (const auto& line : web::header_display(reply->headers)) {
        if (!header_lines.empty()) header_lines += '\n';
        header_lines += line;
    }
    NodeOutcome outcome;
    outcome.set_output("status", std::to_string(reply->status));
    // A base64 answer is not tested for JSON. When the text is not JSON, the json output stays
    // unset rather than empty.
    if (!base64) {
        if (auto json = json_text(body_text)) outcome.set_output("json", std::move(*json));
    }
    outcome.set_output("body", body_text);
    outcome.set_output("headers", std::move(header_lines));
    // Reached with a status outside 200 to 299 when failOnError is off: the node succeeds with its
    // usual outputs and carries a note such as "HTTP 404".
    if (!is_success(reply->status)) outcome.notes.push_back(status_note(reply->status));
    co_return outcome;
}

// Renders the query into the body template, sends it with an optional credential header and hands
// on either the whole body or the value at extractPointer. Configuration errors end the node
// before the request is sent. The references must stay valid until the coroutine has finished.
asio::awaitable<NodeOutcome> api_query(const NodeInvocation& invocation,
                                       const FlowRuntimeContext& context) {
    const std::string url = param_or(invocation, "url");
    if (text::is_blank(url)) co_return NodeOutcome::failed("url is required");
    if (!url_scheme(url) || !(url.starts_with("http://") || url.starts_with("https://"))) {
        co_return NodeOutcome::failed("url must be an absolute http/https URL, got '" + url + "'");
    }
    const std::string method = ascii_upper(trimmed_param(invocation, "method", "POST"));
    if (!contains(kQueryMethods, method)) {
        co_return NodeOutcome::failed("method must be one of " + join(kQueryMethods) + ", got '" +
                                      method + "'");
    }
    const auto query = nodes::input_or_param(invocation, "query");
    if (!query || text::is_blank(*query)) {
        co_return NodeOutcome::failed(
            "query is required (wire the query input or set the parameter)");
    }
    const std::string body_template = param_or(invocation, "bodyTemplate");
    if (text::is_blank(body_template)) co_return NodeOutcome::failed("bodyTemplate is required");
    auto body = web::render_body_template(body_template, *query);
    if (!body) co_return detail::failed(body.error());
    const std::string pointer = param_or(invocation, "extractPointer");
    // Checked ahead of the request, so a malformed pointer does not cost a call whose answer would
    // then be thrown away.
    if (auto checked = web::check_pointer(pointer); !checked)
        co_return detail::failed(checked.error());
    auto headers = web::parse_header_lines(nodes::param(invocation, "headers"));
    if (!headers) co_return detail::failed(headers.error());
    // Must run before the header from read_auth is appended: that one may well be "Authorization"
    // and would be refused by this loop.
    for (const auto& header : *headers) {
        if (contains(kCredentialHeaders, text::ascii_lower(header.name))) {
            co_return NodeOutcome::failed(
                "header '" + header.name +
                "' is not allowed in headers (stored in plaintext); use authHeaderName + "
                "credentialRef");
        }
    }
    auto credential = read_auth(invocation, context);
    if (!credential) co_return NodeOutcome::failed(std::move(credential.error()));
    std::optional<std::string> secret;
    // The outer layer, tested above, says whether reading worked; this inner one says whether a
    // credential was asked for.
    if (*credential) {
        headers->push_back(std::move((*credential)->header));
        secret = std::move((*credential)->secret);
    }
    // A Content-Type from the headers parameter wins over the JSON default. It cannot come from
    // the credential, as read_auth refuses that name.
    const bool has_content_type = std::ranges::any_of(*headers, [](const HeaderLine& header) {
        return text::iequals_ascii(header.name, "Content-Type");
    });
    if (!has_content_type) headers->push_back({"Content-Type", "application/json"});
    const auto limits = read_limits(invocation);
    if (!limits) co_return detail::failed(limits.error());

    // A view into secret, which must stay unmoved and alive until the last redact call below.
    const auto masked = secret ? std::optional<std::string_view>(*secret) : std::nullopt;
    HttpCall call{
        .method = method, .url = url, .headers = std::move(*headers), .body = std::move(*body)};
    auto reply = co_await send(context, std::move(call), *limits, invocation.stop, masked);
    if (!reply) co_return NodeOutcome::failed(std::move(reply.error()));

    const std::string body_text = decoded_body(reply->body);
    // Extraction is skipped for an error status, since the pointer describes the successful
    // answer. With failOnError off, result is set to an empty text and the body is handed on if it
    // is JSON.
    if (!is_success(reply->status)) {
        // The server may echo the credential in its error body, so this text is masked as well.
        if (limits->fail_on_error)
            co_return NodeOutcome::failed(
                procs::redact(status_failure(reply->status, body_text), masked));
        NodeOutcome outcome;
        outcome.set_output("status", std::to_string(reply->status));
        if (auto json = json_text(body_text)) outcome.set_output("json", std::move(*json));
        outcome.set_output("result", "");
        outcome.notes.push_back(status_note(reply->status));
        co_return outcome;
    }
    auto json = json_text(body_text);
    // Without a pointer the result is the decoded body with its outer whitespace kept, whereas the
    // json output is trimmed.
    std::string result = body_text;
    if (!pointer.empty()) {
        if (!json)
            co_return NodeOutcome::failed(
                "extractPointer is set but the response body is not valid JSON");
        // json_text returned text it had already parsed successfully, so this second parse can be
        // dereferenced unchecked. The document is kept in a local because the value found is read
        // from it below.
        const auto document = common::json::parse(*json);
        const auto found = web::resolve_pointer(*document, pointer);
        if (!found) {
            co_return NodeOutcome::failed("extractPointer '" + pointer +
                                          "' did not match the response (failed at '" +
                                          found.error() + "')");
        }
        result = procs::param_text(**found);
    }
    NodeOutcome outcome;
    outcome.set_output("status", std::to_string(reply->status));
    if (json) outcome.set_output("json", std::move(*json));
    outcome.set_output("result", std::move(result));
    co_return outcome;
}

}  // namespace brelk::flow::nodes_ext
