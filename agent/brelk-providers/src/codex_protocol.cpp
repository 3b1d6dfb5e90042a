/*
 * Adapts the shared responses code to the ChatGPT plan backend. A request body is written by that
 * code and then reshaped here, with the tools wrapped in one namespace and some input items
 * rewritten. The conversation identity supplies the cache key and carries the turn state, which is
 * taken from one response's headers and sent back with a later request. Failures arrive by three
 * ways, an HTTP status, an error body or a stream event, and each is turned into a message for the
 * user.
 */
#include "brelk/providers/codex_protocol.hpp"

#include "text_util.hpp"

namespace brelk::providers::codex_protocol {

using nlohmann::json;

namespace {

// Matched against both error bodies and stream events, so the two give the same usage limit text.
constexpr std::string_view usage_limit_code = "subscription_sharing_usage_limit_exceeded";

std::string usage_limit_text() {
    return "ChatGPT plan usage limit reached. Check " + std::string(usage_page) + ".";
}

// Tested before a value becomes a request header; one that fails is left out without an error.
bool usable_header(std::string_view value) {
    return !text::is_blank(value) && !common::text::has_control(value) &&
           auth::valid_header_value(value);
}

class ChatGptPlanDialect final : public ProtocolDialect {
  public:
    std::string endpoint_path() const override { return "responses"; }
    bool streams() const override { return true; }
    bool reasoning_parameter() const override { return false; }
    bool chatgpt_plan() const override { return true; }
    bool refuses_attachments() const override { return false; }
    bool takes_effort() const override { return true; }

    std::expected<std::string, ProviderError> encode_request(
        const ModelRequest& request, const ConversationIdentity* identity) const override {
        auto body = responses::write_request(settings(), request.body);
        if (!body) return std::unexpected(std::move(body.error()));
        if (identity != nullptr && !identity->cache_key().empty())
            (*body)["prompt_cache_key"] = identity->cache_key();
        auto& tools = (*body)["tools"];
        if (tools.is_array() && !tools.empty()) {
            // The tool list moves into the single namespace entry, which then takes its place: two
            // tools become an array of one object whose own tools member holds both. An empty list
            // is not wrapped.
            json wrapped = {{"type", "namespace"},
                            {"name", "brelk"},
                            {"description", "Brelk Code tools"},
                            {"tools", std::move(tools)}};
            tools = json::array({std::move(wrapped)});
        }
        // Items are edited in place. System messages go out under the developer role, and earlier
        // function calls get the namespace name used for the tools above, so that a call and its
        // tool definition agree.
        for (auto& item : (*body)["input"]) {
            if (!item.is_object()) continue;
            if (const auto role = item.find("role"); role != item.end() && *role == "system")
                *role = "developer";
            if (const auto type = item.find("type"); type != item.end() && *type == "function_call")
                item["namespace"] = "brelk";
        }
        return responses::encode_json_body(*body);
    }

    void add_request_headers(Headers& headers,
                             const ConversationIdentity* identity) const override {
        if (identity == nullptr) return;
        if (usable_header(identity->cache_key())) headers.set("session_id", identity->cache_key());
        if (const auto state = identity->turn_state(); state && usable_header(*state))
            headers.set("x-codex-turn-state", *state);
    }

    void observe_response_headers(const Headers& headers,
                                  const ConversationIdentity* identity) const override {
        if (identity == nullptr) return;
        // The first acceptable value wins. A blank value, or one that is not visible ASCII, only
        // moves the search on to the next entry.
        for (const auto& [name, value] : headers.entries()) {
            if (!text::iequals_ascii(name, "x-codex-turn-state")) continue;
            if (!text::is_visible_ascii(value) || text::is_blank(value)) continue;
            if (common::text::has_control(value)) return;
            // Kept in the identity and not in this class, which adds no fields;
            // add_request_headers reads it back for the same conversation.
            identity->set_turn_state(value);
            return;
        }
    }

    std::expected<ModelResponse, ProviderError> decode_response(
        const json& response) const override {
        return responses::decode_response(settings(), response);
    }

    ProviderError status_error(int status) const override {
        ProviderError e;
        switch (status) {
            case 401:
                e = ProviderError::make(
                    "ChatGPT authorization failed (HTTP 401). Run brelk-code login.");
                // Set for 401 and 403 only. A 429 or any other status is reported without it.
                e.auth_failure = true;
                break;
            case 403:
                e = ProviderError::make(
                    "ChatGPT denied plan access (HTTP 403). Check the selected workspace and its "
                    "plan permissions.");
                e.auth_failure = true;
                break;
            case 429:
                e = ProviderError::make("ChatGPT is rate limiting requests (HTTP 429). Check " +
                                        std::string(usage_page) + ".");
                break;
            default:
                e = ProviderError::make("ChatGPT returned HTTP " + std::to_string(status) + ".");
        }
        return e;
    }

    boost::asio::awaitable<std::expected<json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
        ProgressCallback progress, ToolCallCallback tool_call,
        common::CancellationToken stop) const override {
        // stream_profile brings this backend's error texts and stream_failure into the shared
        // stream reader.
        return responses::start_stream(stream_profile(), std::move(body), std::move(media_type),
                                       std::move(progress), std::move(tool_call), std::move(stop));
    }

    std::optional<ProviderError> error_from_body(std::string_view body) const override {
        // The last argument turns exceptions off, so a malformed body gives a discarded value and
        // ends as nullopt, like a body with some other error code.
        const auto parsed = json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
        const auto error = parsed.find("error");
        if (error == parsed.end() || !error->is_object()) return std::nullopt;
        const auto code = error->find("code");
        if (code == error->end() || !code->is_string() || *code != usage_limit_code)
            return std::nullopt;
        // The status is fixed text, because only the body is passed in. The raw body is kept in
        // detail.
        auto e = ProviderError::make(usage_limit_text() + " (HTTP 429)");
        e.detail = std::string(body);
        return e;
    }
};

}  // namespace

responses::DialectSettings settings() {
    return responses::DialectSettings{"codex_reasoning", std::string("codex_phase")};
}

ProviderError stream_failure(const json& event, std::string_view data) {
    const auto response = event.is_object() ? event.find("response") : event.end();
    // The failure is read from the nested response object when there is one. An event without it,
    // or with "response": null, is used as a whole. Both branches are references, so nothing is
    // copied.
    const json& failure =
        event.is_object() && response != event.end() && response->is_object() ? *response : event;
    const auto info = failure_info(failure, &event);
    std::string message = "ChatGPT stopped before completing its response.";
    // A code not listed here keeps the general message above.
    if (info.code == usage_limit_code) {
        message = usage_limit_text();
    } else if (info.code == "server_is_overloaded") {
        message = "ChatGPT is temporarily overloaded.";
    } else if (info.code == "subscription_sharing_usage_unavailable") {
        message = "ChatGPT plan usage is temporarily unavailable.";
    }
    return ProviderError::from_failure(info, std::string(data), true, std::move(message));
}

responses::StreamProfile stream_profile() {
    // The function pointer is how a failure event met by the shared reader gets the messages
    // chosen in stream_failure.
    return responses::StreamProfile{"Invalid output item in the ChatGPT response stream.",
                                    "ChatGPT response stream ended before completion.",
                                    &stream_failure, false};
}

std::optional<std::string> current_turn_state(const ConversationIdentity& identity) {
    return identity.turn_state();
}

std::shared_ptr<const ProtocolDialect> make_dialect() {
    return std::make_shared<ChatGptPlanDialect>();
}

}  // namespace brelk::providers::codex_protocol
