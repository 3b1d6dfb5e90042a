#include "brelk/providers/chat_completions.hpp"
#include "brelk/providers/provider.hpp"
#include "dialects.hpp"

namespace brelk::providers {

namespace {

class ChatCompletionsDialect final : public ProtocolDialect {
public:
    explicit ChatCompletionsDialect(chat_completions::Flavour flavour) : flavour_(flavour) {}

    std::string endpoint_path() const override { return "chat/completions"; }
    bool streams() const override { return true; }
    bool reasoning_parameter() const override {
        return flavour_ == chat_completions::Flavour::OpenRouter || flavour_ == chat_completions::Flavour::Vercel;
    }
    bool chatgpt_plan() const override { return false; }
    bool refuses_attachments() const override { return false; }
    bool takes_effort() const override { return true; }
    std::expected<std::string, ProviderError> encode_request(const ModelRequest& request,
                                                             const ConversationIdentity* identity) const override {
        return chat_completions::write_request(flavour_, request, identity);
    }
    void add_request_headers(Headers&, const ConversationIdentity*) const override {}
    void observe_response_headers(const Headers&, const ConversationIdentity*) const override {}
    std::expected<ModelResponse, ProviderError> decode_response(const nlohmann::json& response) const override {
        return chat_completions::decode_response(response);
    }
    ProviderError status_error(int status) const override { return providers::status_error(status); }
    boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream> body, std::optional<std::string> media_type, ProgressCallback progress,
        ToolCallCallback tool_call, std::stop_token stop) const override {
        return chat_completions::start_stream(std::move(body), std::move(media_type), std::move(progress),
                                              std::move(tool_call), std::move(stop));
    }
    std::optional<ProviderError> error_from_body(std::string_view) const override { return std::nullopt; }

private:
    chat_completions::Flavour flavour_;
};

// The dialects whose wire formats this build does not speak yet: they carry the right
// capabilities for resolution and listing, and refuse to encode a request.
class UnavailableDialect final : public ProtocolDialect {
public:
    UnavailableDialect(std::string path, bool streams, bool chatgpt, bool refuses, bool effort)
        : path_(std::move(path)), streams_(streams), chatgpt_(chatgpt), refuses_(refuses), effort_(effort) {}

    std::string endpoint_path() const override { return path_; }
    bool streams() const override { return streams_; }
    bool reasoning_parameter() const override { return false; }
    bool chatgpt_plan() const override { return chatgpt_; }
    bool refuses_attachments() const override { return refuses_; }
    bool takes_effort() const override { return effort_; }
    std::expected<std::string, ProviderError> encode_request(const ModelRequest&,
                                                             const ConversationIdentity*) const override {
        return std::unexpected(ProviderError::make("This model API is not available in this build."));
    }
    void add_request_headers(Headers&, const ConversationIdentity*) const override {}
    void observe_response_headers(const Headers&, const ConversationIdentity*) const override {}
    std::expected<ModelResponse, ProviderError> decode_response(const nlohmann::json&) const override {
        return std::unexpected(ProviderError::make("This model API is not available in this build."));
    }
    ProviderError status_error(int status) const override { return providers::status_error(status); }
    boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream>, std::optional<std::string>, ProgressCallback, ToolCallCallback,
        std::stop_token) const override {
        co_return std::unexpected(ProviderError::make("This model API is not available in this build."));
    }
    std::optional<ProviderError> error_from_body(std::string_view) const override { return std::nullopt; }

private:
    std::string path_;
    bool streams_;
    bool chatgpt_;
    bool refuses_;
    bool effort_;
};

}  // namespace

namespace detail {

std::shared_ptr<const ProtocolDialect> make_chat_completions_dialect(std::string_view provider_id) {
    return std::make_shared<ChatCompletionsDialect>(chat_completions::flavour_for(provider_id));
}

std::shared_ptr<const ProtocolDialect> make_unavailable_dialect(std::string_view provider_id) {
    if (provider_id == "codex") return std::make_shared<UnavailableDialect>("responses", true, true, false, true);
    if (provider_id == "xai") return std::make_shared<UnavailableDialect>("responses", true, false, false, true);
    return std::make_shared<UnavailableDialect>("chat/completions", false, false, true, false);
}

}  // namespace detail

}  // namespace brelk::providers
