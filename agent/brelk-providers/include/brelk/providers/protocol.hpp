#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/providers/provider_error.hpp"

namespace brelk::providers {

// Messages and tool calls are JSON objects; nlohmann's default object keeps members in
// ascending byte order of their keys, as the wire and the store expect.
using ConversationMessage = nlohmann::json;

// The neutral request: a JSON object with "messages", "model", "tools" and the options. A
// caller that keeps the compact text of messages it sends again and again hands those texts
// along, one slot per element of "messages" (empty where it has none): dialects that send
// messages as they are use them instead of encoding the conversation again.
struct ModelRequest {
    nlohmann::json body = nlohmann::json::object();
    std::vector<std::shared_ptr<const std::string>> encoded_messages;

    ModelRequest() = default;
    ModelRequest(nlohmann::json request_body)
        : body(std::move(request_body)) {}  // NOLINT: implicit on purpose
};
using ToolCall = nlohmann::json;

// Stream callbacks handed to the readers: progress (kind "responding", "thinking" or "calling",
// delta text) and one finished tool call.
using ProgressCallback = std::function<void(std::string_view kind, std::string_view delta)>;
using ToolCallCallback = std::function<void(const ToolCall& call)>;

// Usage reported by a provider for one call.
struct UsageNumbers {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<double> cost;
    bool cost_estimated = false;

    friend bool operator==(const UsageNumbers&, const UsageNumbers&) = default;
};

// The decoded answer of one request.
struct ModelResponse {
    ConversationMessage message;  // role "assistant"
    UsageNumbers usage;
    std::optional<std::string> served_model;  // the "model" the service reported, when not blank
};

// The conversation's identity towards the model services, shared by one session run.
class ConversationIdentity {
  public:
    explicit ConversationIdentity(std::string cache_key,
                                  std::optional<std::string> second_key = std::nullopt,
                                  std::optional<std::string> turn_state = std::nullopt);

    const std::string& cache_key() const { return cache_key_; }
    const std::optional<std::string>& second_key() const { return second_key_; }

    std::optional<std::string> turn_state() const;
    // The turn state is a synchronised cell shared by the run; replacing it is not a change of
    // identity.
    void set_turn_state(std::optional<std::string> state) const;

  private:
    std::string cache_key_;
    std::optional<std::string> second_key_;
    mutable std::mutex mutex_;
    mutable std::optional<std::string> turn_state_;
};

namespace protocol {

// Carrier member that holds a dialect's own state inside a stored assistant message.
inline constexpr std::string_view carrier_key = "_brelk_protocol";

// Appends a message as dialects that send messages as they are carry it: compact JSON
// without the carrier member.
void append_wire_message(std::string& out, const nlohmann::json& message);

// {"content": content, "role": role}
nlohmann::json role_content_message(std::string_view role, std::string content);

// The member's text, or "Missing <key> in model message.".
std::expected<std::string, ProviderError> required_text(const nlohmann::json& object,
                                                        std::string_view key);

// {"function": {"arguments", "name"}, "id", "type": "function"}
ToolCall function_tool_call(std::string id, std::string name, std::string arguments);

// The identifiers of the message's tool calls, or the validation text.
std::expected<std::set<std::string>, std::string> parse_tool_calls(
    const nlohmann::json& assistant_message);

// The reasoning to show or keep for an assistant message, if any.
std::optional<std::string> assistant_reasoning_text(const nlohmann::json& assistant_message);

}  // namespace protocol

}  // namespace brelk::providers
