#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/attachment_support.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/providers/provider.hpp"

namespace brelk::providers {

// Time constants of the request sender; zero idle_limit switches the idle limits off.
struct SendSettings {
    std::chrono::milliseconds backoff_base{2000};
    std::chrono::milliseconds idle_limit{120'000};
    std::chrono::milliseconds refused_body_limit{5000};
    int max_retries = 3;
    std::chrono::milliseconds max_jitter{250};  // random addition to each computed back-off
};

// A failed attempt of a model call that is about to be tried again: the attempt that failed
// (1 for the first), how many attempts there are in all, the wait before the next one and the
// failure as a person reads it (its credentials taken out).
struct RetryNotice {
    int attempt = 1;
    int attempts = 1;
    std::chrono::milliseconds delay{0};
    std::string reason;
};

// "Attempt 1 of 4 failed, retrying in 2 s: <reason>"
std::string retry_notice_text(const RetryNotice& notice);

// Callbacks lent to one send; each optional. restart runs before every attempt but the first;
// retrying is awaited after a failed attempt, before the wait for the next one.
struct StreamCallbacks {
    ProgressCallback progress;
    ToolCallCallback tool_call;
    std::function<void()> restart;
    std::function<boost::asio::awaitable<void>(RetryNotice)> retrying;
};

class ModelClient {
  public:
    virtual ~ModelClient() = default;
    virtual bool streams_attachments() const = 0;
    virtual std::expected<void, ProviderError> check_attachment(
        std::string_view name, std::string_view mime_type) const = 0;
    // The request stays the caller's and must outlive the call; it is read, never copied.
    virtual boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> send(
        const ModelRequest& request, std::vector<attachment_support::InlineAttachment> attachments,
        std::shared_ptr<ConversationIdentity> identity, StreamCallbacks callbacks,
        common::CancellationToken stop) = 0;
};

// The model client of one agent run: one connection, its settings and the model-request client.
class HttpModelClient final : public ModelClient {
  public:
    HttpModelClient(ModelConnection connection, SendSettings settings,
                    std::shared_ptr<HttpClient> http);

    bool streams_attachments() const override { return true; }
    std::expected<void, ProviderError> check_attachment(std::string_view name,
                                                        std::string_view mime_type) const override;
    boost::asio::awaitable<std::expected<ModelResponse, ProviderError>> send(
        const ModelRequest& request, std::vector<attachment_support::InlineAttachment> attachments,
        std::shared_ptr<ConversationIdentity> identity, StreamCallbacks callbacks,
        common::CancellationToken stop) override;

    const ModelConnection& connection() const { return connection_; }
    const SendSettings& settings() const { return settings_; }
    const std::shared_ptr<HttpClient>& http() const { return http_; }

  private:
    ModelConnection connection_;
    SendSettings settings_;
    std::shared_ptr<HttpClient> http_;
};

}  // namespace brelk::providers
