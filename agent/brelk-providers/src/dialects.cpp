/*
 * Adapts three request and answer formats to the one ProtocolDialect interface. Each class turns a
 * ModelRequest into body text, turns the JSON answer back into a ModelResponse, and answers fixed
 * questions about what the format supports. The conversion itself is delegated to the
 * chat_completions, responses and gigachat functions. The objects hold no state that changes after
 * construction, and the factories at the end return them as shared pointers to const.
 */
#include "dialects.hpp"

#include "brelk/providers/chat_completions.hpp"
#include "brelk/providers/gigachat.hpp"
#include "brelk/providers/provider.hpp"
#include "brelk/providers/responses.hpp"

namespace brelk::providers {

namespace {

// Serves several providers with one class; the flavour fixed at construction is what tells them
// apart, both in reasoning_parameter() and in the request writer.
class ChatCompletionsDialect final : public ProtocolDialect {
  public:
    explicit ChatCompletionsDialect(chat_completions::Flavour flavour) : flavour_(flavour) {}

    std::string endpoint_path() const override { return "chat/completions"; }
    bool streams() const override { return true; }
    // Flavours not named here answer false, so a new one that needs true has to be added to this
    // test.
    bool reasoning_parameter() const override {
        return flavour_ == chat_completions::Flavour::OpenRouter ||
               flavour_ == chat_completions::Flavour::Vercel;
    }
    bool chatgpt_plan() const override { return false; }
    bool refuses_attachments() const override { return false; }
    bool takes_effort() const override { return true; }
    std::expected<std::string, ProviderError> encode_request(
        const ModelRequest& request, const ConversationIdentity* identity) const override {
        // The whole request and the identity go to the writer, unlike in the other two dialects,
        // which pass on request.body and ignore the identity. A null identity is passed on as it
        // is.
        return chat_completions::write_request(flavour_, request, identity);
    }
    void add_request_headers(Headers&, const ConversationIdentity*) const override {}
    void observe_response_headers(const Headers&, const ConversationIdentity*) const override {}
    std::expected<ModelResponse, ProviderError> decode_response(
        const nlohmann::json& response) const override {
        return chat_completions::decode_response(response);
    }
    ProviderError status_error(int status) const override {
        // The namespace qualifier is needed: a plain status_error(status) would find this member
        // and call itself without end.
        return providers::status_error(status);
    }
    // Not a coroutine itself: it returns the inner awaitable directly. The parameters here are
    // gone once it returns, so they are moved on, and ownership of the body goes with them.
    boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
        ProgressCallback progress, ToolCallCallback tool_call,
        common::CancellationToken stop) const override {
        return chat_completions::start_stream(std::move(body), std::move(media_type),
                                              std::move(progress), std::move(tool_call),
                                              std::move(stop));
    }
    // Gives no error whatever the body holds, so in this dialect a failure is described by
    // status_error() from the number alone.
    std::optional<ProviderError> error_from_body(std::string_view) const override {
        return std::nullopt;
    }

  private:
    chat_completions::Flavour flavour_;
};

// The Responses wire (xai).
class ResponsesDialect final : public ProtocolDialect {
  public:
    std::string endpoint_path() const override { return "responses"; }
    bool streams() const override { return true; }
    bool reasoning_parameter() const override { return false; }
    bool chatgpt_plan() const override { return false; }
    bool refuses_attachments() const override { return false; }
    bool takes_effort() const override { return true; }
    std::expected<std::string, ProviderError> encode_request(
        const ModelRequest& request, const ConversationIdentity*) const override {
        // Encoding takes two steps: first a JSON body or an error, then its text.
        // decode_response() below uses the same xai_settings(), so a change of settings has to be
        // made in both places.
        auto body = responses::write_request(responses::xai_settings(), request.body);
        if (!body) return std::unexpected(std::move(body.error()));
        return responses::encode_json_body(*body);
    }
    void add_request_headers(Headers&, const ConversationIdentity*) const override {}
    void observe_response_headers(const Headers&, const ConversationIdentity*) const override {}
    std::expected<ModelResponse, ProviderError> decode_response(
        const nlohmann::json& response) const override {
        return responses::decode_response(responses::xai_settings(), response);
    }
    ProviderError status_error(int status) const override {
        return providers::status_error(status);
    }
    boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
        ProgressCallback progress, ToolCallCallback tool_call,
        common::CancellationToken stop) const override {
        // Streaming is steered by responses_profile(), not by the xai_settings() used for whole
        // answers, so a change to one does not reach the other.
        return responses::start_stream(responses::responses_profile(), std::move(body),
                                       std::move(media_type), std::move(progress),
                                       std::move(tool_call), std::move(stop));
    }
    std::optional<ProviderError> error_from_body(std::string_view) const override {
        return std::nullopt;
    }
};

// GigaChat's function-call form; answers are read whole.
class GigaChatDialect final : public ProtocolDialect {
  public:
    std::string endpoint_path() const override { return "chat/completions"; }
    // Tied to two other places: gigachat::write_request puts "stream": false in the body, and
    // start_stream() below only returns an error. Turning this to true means changing all three.
    bool streams() const override { return false; }
    bool reasoning_parameter() const override { return false; }
    bool chatgpt_plan() const override { return false; }
    // gigachat::write_request reads message content as required text and has no branch for content
    // made of parts.
    bool refuses_attachments() const override { return true; }
    // The GigaChat body is built from four keys (functions, messages, model, stream), so an effort
    // setting in the request would not be carried over.
    bool takes_effort() const override { return false; }
    std::expected<std::string, ProviderError> encode_request(
        const ModelRequest& request, const ConversationIdentity*) const override {
        auto body = gigachat::write_request(request.body);
        if (!body) return std::unexpected(std::move(body.error()));
        // The JSON-to-text step is shared with the Responses dialect; nothing in it depends on
        // which of the two bodies it gets.
        return responses::encode_json_body(*body);
    }
    void add_request_headers(Headers&, const ConversationIdentity*) const override {}
    void observe_response_headers(const Headers&, const ConversationIdentity*) const override {}
    std::expected<ModelResponse, ProviderError> decode_response(
        const nlohmann::json& response) const override {
        return gigachat::decode_response(response);
    }
    ProviderError status_error(int status) const override {
        return providers::status_error(status);
    }
    boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream>, std::optional<std::string>, ProgressCallback, ToolCallCallback,
        common::CancellationToken) const override {
        // The co_return makes this a coroutine, so the error reaches the caller when the result is
        // awaited, just as a real stream's error would. The body passed in is destroyed unread.
        co_return std::unexpected(
            ProviderError::make("Protocol does not implement streaming body reader."));
    }
    std::optional<ProviderError> error_from_body(std::string_view) const override {
        return std::nullopt;
    }
};

}  // namespace

namespace detail {

// The id is used only to pick the flavour and is not stored, so the view need not outlive the
// call.
std::shared_ptr<const ProtocolDialect> make_chat_completions_dialect(std::string_view provider_id) {
    return std::make_shared<ChatCompletionsDialect>(chat_completions::flavour_for(provider_id));
}

std::shared_ptr<const ProtocolDialect> make_gigachat_dialect() {
    return std::make_shared<GigaChatDialect>();
}

std::shared_ptr<const ProtocolDialect> make_responses_dialect() {
    return std::make_shared<ResponsesDialect>();
}

}  // namespace detail

}  // namespace brelk::providers
