#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "brelk/common/gate.hpp"
#include "brelk/providers/provider.hpp"

namespace brelk::providers {

namespace gigachat {

// The function-call body for a neutral request.
std::expected<nlohmann::json, ProviderError> write_request(const nlohmann::json& request);

// The neutral assistant message (one tool call at most) of a GigaChat answer.
std::expected<ModelResponse, ProviderError> decode_response(const nlohmann::json& response);

// The provider's OAuth token endpoint.
inline constexpr std::string_view default_token_endpoint =
    "https://ngw.devices.sberbank.ru:9443/api/v2/oauth";

}  // namespace gigachat

// Exchanges a GigaChat authorization key for access tokens and keeps the last one.
class GigaChatAuth final : public RequestAuthorizer {
  public:
    GigaChatAuth(std::string credentials, std::string scope,
                 std::string token_endpoint = std::string(gigachat::default_token_endpoint));

    boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view method, std::string_view url, Headers& headers, HttpClient& client,
        common::CancellationToken stop) override;

  private:
    boost::asio::awaitable<std::expected<void, ProviderError>> exchange(
        HttpClient& client, common::CancellationToken stop);

    std::string credentials_;
    std::string scope_;
    std::string endpoint_;
    common::Gate gate_;
    std::optional<std::pair<std::string, std::chrono::system_clock::time_point>>
        cache_;  // guarded by gate_
};

}  // namespace brelk::providers
