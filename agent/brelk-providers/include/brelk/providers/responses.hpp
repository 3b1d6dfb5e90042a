#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/protocol.hpp"

namespace brelk::providers::responses {

// Where a Responses-wire dialect keeps its own items in a stored assistant message.
struct DialectSettings {
    std::string reasoning_key;             // "xai_reasoning" or "codex_reasoning"
    std::optional<std::string> phase_key;  // "codex_phase" for the ChatGPT plan
};

DialectSettings xai_settings();

// How one dialect reads its event stream.
struct StreamProfile {
    std::string invalid_item_text;
    std::string stream_ended_text;
    std::function<ProviderError(const nlohmann::json& event, std::string_view data)> failure;
    bool test_body_form = true;
};

// The profile of the Responses dialect.
StreamProfile responses_profile();

// The Responses body for a neutral request.
std::expected<nlohmann::json, ProviderError> write_request(const DialectSettings& settings,
                                                           const nlohmann::json& request);

// Compact UTF-8 JSON, keys in byte order.
std::expected<std::string, ProviderError> encode_json_body(const nlohmann::json& body);

// Reads the event stream (or a plain JSON answer) into the final response object.
boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
    StreamProfile profile, std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
    ProgressCallback progress, ToolCallCallback tool_call, common::CancellationToken stop);

// The assistant message and usage of a final response object.
std::expected<ModelResponse, ProviderError> decode_response(const DialectSettings& settings,
                                                            const nlohmann::json& response);

// The Responses dialect's error for a failure event.
ProviderError stream_failure(const nlohmann::json& event, std::string_view data);

}  // namespace brelk::providers::responses
