#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/protocol.hpp"

namespace brelk::providers::chat_completions {

enum class Flavour { Plain, OpenAI, OpenRouter, Vercel };

// The flavour a provider id selects (exact comparison).
Flavour flavour_for(std::string_view provider_id);

// The Chat Completions body (compact JSON, keys in byte order) for a neutral request.
std::expected<std::string, ProviderError> write_request(Flavour flavour,
                                                        const ModelRequest& request,
                                                        const ConversationIdentity* identity);

// Reads a streamed (or plain JSON) answer into one response object in unstreamed form.
boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
    std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
    ProgressCallback progress, ToolCallCallback tool_call, common::CancellationToken stop);

// Turns a response object into the assistant message and its usage numbers.
std::expected<ModelResponse, ProviderError> decode_response(const nlohmann::json& response);

// Usage numbers from a "usage" object (tokens only when they are integers from 0 to the
// signed 64-bit maximum).
UsageNumbers usage_numbers(const nlohmann::json& usage);

// Incremental state of one streamed answer; start_stream feeds it one payload at a time.
class StreamState {
  public:
    StreamState(ProgressCallback progress, ToolCallCallback tool_call);
    ~StreamState();
    StreamState(StreamState&&) noexcept;
    StreamState& operator=(StreamState&&) noexcept;

    // Applies one data payload. Returns the final object when the payload ends the stream
    // ("[DONE]" or a chunk with an error), nothing to go on, or an error.
    std::expected<std::optional<nlohmann::json>, ProviderError> apply(std::string_view payload);
    // The body ended: the result when a finish reason or a choice error was seen.
    std::expected<nlohmann::json, ProviderError> finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace brelk::providers::chat_completions
