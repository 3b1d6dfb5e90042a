/*
 * Translates between the chat-completions message form and GigaChat's function-call form, and
 * obtains the access tokens for it. write_request() turns tool calls and their results into pairs
 * of assistant and function messages; decode_response() turns a function call back into a tool
 * call. The two share a state value, which decode_response() stores in the message under the
 * carrier key and write_request() sends back later. GigaChatAuth trades long-lived credentials for
 * a short-lived token, caches it with its expiry, and puts it in the request headers.
 */
#include "brelk/providers/gigachat.hpp"

#include <map>

#include "brelk/common/json.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/providers/chat_completions.hpp"
#include "brelk/providers/responses.hpp"
#include "text_util.hpp"

namespace brelk::providers {

using nlohmann::json;

namespace {

using common::json::member;

// Accepts the null pointer that stands for an absent member. JSON null, arrays and objects are
// refused too, so such a state value is left out instead of being passed along.
bool is_scalar(const json* v) {
    return v != nullptr && (v->is_boolean() || v->is_number() || v->is_string());
}

std::unexpected<ProviderError> fail(std::string message) {
    return std::unexpected(ProviderError::make(std::move(message)));
}

// Cuts 32 hex digits into groups of 8, 4, 4, 4 and 12. The text needs at least 20 characters,
// since substr throws when its start lies past the end.
std::string uuid_text() {
    const auto hex = platform::new_uuid_hex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// Form encoding, not plain URL encoding: a space becomes a plus sign. For example, "a b/c" gives
// "a+b%2Fc".
std::string form_value(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        // Without the cast a byte above 127 could be negative where char is signed, and the shift
        // below would index outside digits. As unsigned, byte 0xC3 gives "%C3".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 15]);
        }
    }
    return out;
}

}  // namespace

namespace gigachat {

// Walks the messages in order and fails on the first one it cannot translate, so there is never a
// partial body. Entries that are not objects are skipped.
std::expected<json, ProviderError> write_request(const nlohmann::json& request) {
    const auto* messages = member(request, "messages");
    if (messages == nullptr || !messages->is_array()) return fail("Missing messages in request.");
    json output = json::array();
    // Calls wait here by id until their result arrives, because the output places each function
    // message straight after its call. Calls A and B answered in the order B, A come out as call
    // B, result B, call A, result A. A call with no result is not written.
    std::map<std::string, json> held;
    for (const auto& message : *messages) {
        if (!message.is_object()) continue;
        const auto* calls = member(message, "tool_calls");
        const auto* role = member(message, "role");
        if (calls != nullptr && calls->is_array() && !calls->empty()) {
            // Each call becomes an assistant message of its own, since function_call holds a
            // single call. The text of the original message is repeated in each.
            for (const auto& call : *calls) {
                auto id = protocol::required_text(call, "id");
                if (!id) return std::unexpected(std::move(id.error()));
                const auto* function = member(call, "function");
                if (function == nullptr) return fail("Missing function in tool call.");
                const auto* content = member(message, "content");
                json out = {
                    {"role", "assistant"},
                    {"content", content != nullptr && content->is_string() ? *content : json("")}};
                auto name = protocol::required_text(*function, "name");
                if (!name) return std::unexpected(std::move(name.error()));
                auto arguments = protocol::required_text(*function, "arguments");
                if (!arguments) return std::unexpected(std::move(arguments.error()));
                // Parsing reports failure through is_discarded() instead of throwing. The text
                // "{}" passes; an empty text or "[1]" is refused, as GigaChat gets the arguments
                // as an object and not as text.
                auto parsed = json::parse(*arguments, nullptr, false);
                if (parsed.is_discarded() || !parsed.is_object())
                    return fail("GigaChat function arguments must be an object.");
                out["function_call"] = {{"name", *name}, {"arguments", std::move(parsed)}};
                // Returns the state that decode_response() saved with this call, under the name it
                // had in GigaChat's answer.
                if (const auto* carrier = member(message, protocol::carrier_key);
                    carrier != nullptr && carrier->is_object()) {
                    if (const auto* state = member(*carrier, "gigachat_state"); is_scalar(state))
                        out["functions_state_id"] = *state;
                }
                // A repeated id replaces the call still waiting under it.
                held[*id] = std::move(out);
            }
        } else if (role != nullptr && role->is_string() && *role == "tool") {
            auto id = protocol::required_text(message, "tool_call_id");
            if (!id) return std::unexpected(std::move(id.error()));
            const auto it = held.find(*id);
            if (it == held.end()) return fail("Unmatched GigaChat function result.");
            // The call is moved out before the erase destroys its map entry. With the entry gone,
            // a second result for the same id fails as unmatched.
            json call = std::move(it->second);
            held.erase(it);
            const auto* fc = member(call, "function_call");
            const auto* name = fc != nullptr ? member(*fc, "name") : nullptr;
            if (name == nullptr || !name->is_string())
                return fail("Missing name in model message.");
            auto content = protocol::required_text(message, "content");
            if (!content) return std::unexpected(std::move(content.error()));
            json function_message = {{"role", "function"}, {"name", *name}, {"content", *content}};
            output.push_back(std::move(call));
            output.push_back(std::move(function_message));
        } else {
            auto role_text = protocol::required_text(message, "role");
            if (!role_text) return std::unexpected(std::move(role_text.error()));
            auto content = protocol::required_text(message, "content");
            if (!content) return std::unexpected(std::move(content.error()));
            // Consecutive user messages are joined with a blank line: "a" then "b" becomes one
            // message "a\n\nb". The test looks at the output, so a call still held between two
            // user messages does not keep them apart.
            if (*role_text == "user" && !output.empty() && output.back().is_object() &&
                output.back().value("role", json()) == "user") {
                auto& last = output.back();
                const std::string previous = last["content"].is_string()
                                                 ? last["content"].get<std::string>()
                                                 : std::string();
                last["content"] = previous + "\n\n" + *content;
            } else {
                output.push_back({{"role", *role_text}, {"content", *content}});
            }
        }
    }
    // Takes each tool's inner function object and drops the wrapper; tools without one are
    // skipped. With no tools the key is still sent, as an empty array.
    json functions = json::array();
    if (const auto* tools = member(request, "tools"); tools != nullptr && tools->is_array()) {
        for (const auto& tool : *tools) {
            if (const auto* f = member(tool, "function")) functions.push_back(*f);
        }
    }
    // Only presence is checked; the value is copied whatever its type.
    const auto* model = member(request, "model");
    if (model == nullptr) return fail("Missing model in request.");
    return json{{"functions", std::move(functions)},
                {"messages", std::move(output)},
                {"model", *model},
                {"stream", false}};
}

// Lets the chat-completions decoder read the answer, then builds a new message from the parts
// wanted here. Other fields of the decoded message are not carried over.
std::expected<ModelResponse, ProviderError> decode_response(const json& response) {
    auto decoded = chat_completions::decode_response(response);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const auto& source = decoded->message;
    const auto* content = member(source, "content");
    ModelResponse out;
    out.usage = decoded->usage;
    out.message = {{"role", "assistant"},
                   {"content", content != nullptr && content->is_string() ? *content : json("")}};
    if (const auto* fc = member(source, "function_call"); fc != nullptr && fc->is_object()) {
        const auto* arguments = member(*fc, "arguments");
        if (arguments == nullptr) return fail("Invalid GigaChat function arguments.");
        // Arguments may arrive as an object or as a string holding JSON. Both end up in args and
        // must be an object there.
        json args = *arguments;
        if (arguments->is_string()) {
            args = json::parse(arguments->get<std::string>(), nullptr, false);
            if (args.is_discarded()) return fail("Invalid GigaChat function arguments.");
        }
        if (!args.is_object()) return fail("Invalid GigaChat function arguments.");
        auto name = protocol::required_text(*fc, "name");
        if (!name) return std::unexpected(std::move(name.error()));
        std::string text;
        try {
            // The replace handler puts a substitute character in place of invalid UTF-8, where the
            // default handler would throw.
            text = args.dump(-1, ' ', false, json::error_handler_t::replace);
        } catch (const std::exception&) {
            text = "{}";
        }
        // The id is made up here, as none is read from function_call. The tool result has to
        // repeat it, because write_request() pairs calls and results by id.
        out.message["tool_calls"] =
            json::array({protocol::function_tool_call(uuid_text(), *name, std::move(text))});
        if (const auto* state = member(source, "functions_state_id"); is_scalar(state)) {
            out.message[std::string(protocol::carrier_key)] = {{"gigachat_state", *state}};
        }
    }
    return out;
}

}  // namespace gigachat

// The credentials go after "Basic " without any encoding, so they must be given already in the
// form that header takes.
GigaChatAuth::GigaChatAuth(std::string credentials, std::string scope, std::string token_endpoint)
    : credentials_(std::move(credentials)),
      scope_(std::move(scope)),
      endpoint_(std::move(token_endpoint)) {}

boost::asio::awaitable<std::expected<void, ProviderError>> GigaChatAuth::authorize(
    std::string_view, std::string_view, Headers& headers, HttpClient& client,
    common::CancellationToken stop) {
    // The permit is held across the expiry check, the exchange and the copy of the token.
    // exchange() writes cache_ without taking a permit of its own and relies on this one.
    auto permit = co_await gate_.acquire(stop);
    if (!permit) co_return std::unexpected(ProviderError::make_cancelled());
    const auto now = std::chrono::system_clock::now();
    // Renews 30 seconds early, so that a token does not run out while the request is under way.
    // One with 20 seconds left is replaced, one with 31 is used. If the renewal fails, the call
    // fails, even when the old token has seconds left.
    if (!cache_ || cache_->second <= now + std::chrono::seconds(30)) {
        auto exchanged = co_await exchange(client, stop);
        if (!exchanged) co_return std::unexpected(std::move(exchanged.error()));
    }
    // cache_ is filled by now: either it passed the check or exchange() succeeded. The token is
    // copied before the release, since another caller may then replace cache_.
    const std::string value = "Bearer " + cache_->first;
    permit->release();
    if (auth::valid_header_value(value)) headers.set("authorization", value);
    co_return std::expected<void, ProviderError>{};
}

// Fetches a new token and assigns cache_ as its last step, so any failure on the way leaves the
// earlier token and expiry in place.
boost::asio::awaitable<std::expected<void, ProviderError>> GigaChatAuth::exchange(
    HttpClient& client, common::CancellationToken stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint_;
    request.headers.set("Authorization", "Basic " + credentials_);
    request.headers.set("RqUID", uuid_text());
    request.headers.set("Accept", "application/json");
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = "scope=" + form_value(scope_);
    auto response = co_await client.send(std::move(request), stop);
    if (!response) {
        // Cancellation is kept apart from transport errors, here and for the body below, so a
        // caller can tell a stopped request from a broken connection.
        if (response.error().kind == HttpError::Kind::Cancelled)
            co_return std::unexpected(ProviderError::make_cancelled());
        co_return std::unexpected(ProviderError::from_io(response.error().text));
    }
    if (response->status < 200 || response->status > 299) {
        auto e = ProviderError::make("GigaChat token exchange failed (HTTP " +
                                     std::to_string(response->status) + ").");
        // Only 401 and 403 mark the credentials as refused; a 500, for instance, is an ordinary
        // failure.
        e.auth_failure = response->status == 401 || response->status == 403;
        co_return std::unexpected(std::move(e));
    }
    auto body = co_await http_client::read_all(*response->body, stop);
    if (!body) {
        if (body.error().kind == ReadError::Kind::Cancelled)
            co_return std::unexpected(ProviderError::make_cancelled());
        co_return std::unexpected(ProviderError::from_io(body.error().text));
    }
    const auto invalid = [] {
        return std::unexpected(
            ProviderError::make("GigaChat returned an invalid access token response."));
    };
    const auto parsed = json::parse(*body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) co_return invalid();
    const auto* token = member(parsed, "access_token");
    if (token == nullptr || !token->is_string()) co_return invalid();
    // A reference into parsed, not a copy, so parsed must stay alive and unchanged until cache_
    // takes its own copy at the end.
    const auto& token_text = token->get_ref<const std::string&>();
    // The token will be part of a header line, so it must be a single line and not blank. The
    // check only gives a yes or no; token_text is stored unchanged.
    auto checked = provider::single_line_value(token_text, "access_token");
    if (text::is_blank(token_text) || !checked) co_return invalid();
    const auto* expires = member(parsed, "expires_at");
    // Integers only: a number written with a fraction or exponent is refused even if its value is
    // whole.
    if (expires == nullptr || !(expires->is_number_integer())) co_return invalid();
    // The field counts milliseconds. 1999 becomes 1 second and -1 becomes -1, not 0; adding 1
    // before negating keeps the smallest 64-bit value from overflowing.
    std::int64_t ms = 0;
    if (expires->is_number_unsigned()) {
        const auto u = expires->get<std::uint64_t>();
        // The JSON library stores non-negative integers as unsigned, and one above the signed
        // maximum would turn negative in the cast.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            co_return invalid();
        ms = static_cast<std::int64_t>(u);
    } else {
        ms = expires->get<std::int64_t>();
    }
    // Whole seconds, rounded down; instants the clock cannot hold are invalid.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-(ms + 1)) / 1000) - 1;
    constexpr std::int64_t limit = std::int64_t{1} << 40;
    if (seconds > limit || seconds < -limit) co_return invalid();
    const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    // A token with less than 30 seconds to live still passes and serves the current request; the
    // next authorize() then exchanges again.
    if (expiry <= std::chrono::system_clock::now()) {
        co_return std::unexpected(
            ProviderError::make("GigaChat returned an expired access token."));
    }
    cache_ = std::make_pair(token_text, expiry);
    co_return std::expected<void, ProviderError>{};
}

}  // namespace brelk::providers
