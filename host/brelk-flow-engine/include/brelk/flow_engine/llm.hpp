#pragma once

// The model call nodes: ai.llm (openai, anthropic, ollama) and ai.llm.custom (any Chat
// Completions endpoint with free headers). One request, one answer, no streaming.
//
//     NodeOutcome outcome = co_await llm::call_model(std::move(run), context, /*custom=*/false,
//     stop);
//     // outputs "text", and "json" when the trimmed answer is JSON

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/flow_engine/node_outcome.hpp"
#include "brelk/flow_engine/node_run.hpp"
#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/flow_engine/web.hpp"

namespace brelk::flow {

enum class ModelProvider { openai, custom, anthropic, ollama };

// A model call's settings, read from the node's parameters and inputs.
struct ModelCallSettings {
    ModelProvider provider = ModelProvider::openai;
    std::string base_url;
    std::string model;
    std::string user_prompt;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::int32_t> max_tokens;
    std::uint32_t timeout_seconds = 120;
    std::optional<nlohmann::json> json_schema;  // none for anthropic
    std::vector<HeaderLine> headers;            // ai.llm.custom only
    std::optional<std::string> credential;
};

// The endpoint path below the base URL and the compact JSON body.
struct ModelRequest {
    std::string path;
    std::string body;
};

// Token counts of one answer, as far as the service reported them.
struct ModelUsage {
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> cached_input_tokens;
    std::optional<std::int64_t> output_tokens;
    std::optional<double> cost;
};

}  // namespace brelk::flow

namespace brelk::flow::llm {

inline constexpr std::uint64_t kResponseLimit = 64ull * 1024 * 1024;
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";

// Reads the settings in their fixed order (the prompts are taken from the run's inputs);
// the first failure is the node's error text.
Result<ModelCallSettings> read_settings(NodeRun& run, const FlowRuntimeContext& context,
                                        bool custom);

ModelRequest build_request(const ModelCallSettings& settings);

// The URL of the request: the base URL without trailing '/', '/', the path.
std::string endpoint_url(const ModelCallSettings& settings, std::string_view path);

// Content-Type, the credential headers of the provider, then the custom headers.
std::vector<HeaderLine> request_headers(const ModelCallSettings& settings);

std::optional<ModelUsage> read_usage(ModelProvider provider, const nlohmann::json& answer);
std::optional<std::string> answer_text(ModelProvider provider, const nlohmann::json& answer);

// "provider returned status <n>" and the body's last 2,000 characters, the credential masked.
std::string status_error(std::uint16_t status, std::string_view body,
                         std::optional<std::string_view> credential);

// The whole node: settings, exchange, answer, usage event and outputs.
boost::asio::awaitable<NodeOutcome> call_model(NodeRun run, const FlowRuntimeContext& context,
                                               bool custom, common::CancellationToken stop = {});

}  // namespace brelk::flow::llm
