#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/protocol.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers {

// Maps an environment variable name to its value; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A lookup over the process environment.
EnvLookup process_env();
// A lookup over the process environment that first looks at `withheld`: variables taken out
// of the environment (the keys) so that nothing started later inherits them.
EnvLookup process_env(std::vector<std::pair<std::string, std::string>> withheld);

// Adds a connection's authentication headers to a request about to be sent.
class RequestAuthorizer {
  public:
    virtual ~RequestAuthorizer() = default;
    virtual boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view method, std::string_view url, Headers& headers, HttpClient& client,
        common::CancellationToken stop) = 0;
};

// The wire dialect of a provider; the request sender calls these in a fixed order.
class ProtocolDialect {
  public:
    virtual ~ProtocolDialect() = default;
    virtual std::string endpoint_path() const = 0;
    virtual bool streams() const = 0;
    virtual bool reasoning_parameter() const = 0;
    virtual bool chatgpt_plan() const = 0;
    virtual bool refuses_attachments() const = 0;
    virtual bool takes_effort() const = 0;
    virtual std::expected<std::string, ProviderError> encode_request(
        const ModelRequest& request, const ConversationIdentity* identity) const = 0;
    virtual void add_request_headers(Headers& headers,
                                     const ConversationIdentity* identity) const = 0;
    virtual void observe_response_headers(const Headers& headers,
                                          const ConversationIdentity* identity) const = 0;
    virtual std::expected<ModelResponse, ProviderError> decode_response(
        const nlohmann::json& response) const = 0;
    virtual ProviderError status_error(int status) const = 0;
    virtual boost::asio::awaitable<std::expected<nlohmann::json, ProviderError>> start_stream(
        std::unique_ptr<BodyStream> body, std::optional<std::string> media_type,
        ProgressCallback progress, ToolCallCallback tool_call,
        common::CancellationToken stop) const = 0;
    virtual std::optional<ProviderError> error_from_body(std::string_view body) const = 0;
};

namespace auth {

// The authorizer of a fixed key: "authorization: <scheme> <key>" plus one optional extra header.
class ApiAuth final : public RequestAuthorizer {
  public:
    ApiAuth(std::string scheme, std::optional<std::string> key,
            std::optional<std::string> header_name = std::nullopt,
            std::optional<std::string> header_value = std::nullopt);
    static ApiAuth bearer(std::optional<std::string> key);

    // Adds the headers; never fails.
    void apply(Headers& headers) const;
    boost::asio::awaitable<std::expected<void, ProviderError>> authorize(
        std::string_view method, std::string_view url, Headers& headers, HttpClient& client,
        common::CancellationToken stop) override;

    const std::string& scheme() const { return scheme_; }
    const std::optional<std::string>& header_name() const { return header_name_; }
    const std::optional<std::string>& header_value() const { return header_value_; }
    bool has_key() const { return key_.has_value(); }

  private:
    std::string scheme_;
    std::optional<std::string> key_;
    std::optional<std::string> header_name_;
    std::optional<std::string> header_value_;
};

// True when the text is a valid header name / value (no control characters, no line breaks).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The credentials an authorizer put on a request: the values of its authorization, key and
// token headers, and each value's part after the scheme word ("Bearer <key>").
std::vector<std::string> credential_texts(const Headers& headers);

}  // namespace auth

// What the user chose: --provider, --base-url, --model, --api-key-env, --allow-http.
struct ConnectionOptions {
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key_env;
    bool allow_http = false;
};

// One resolved connection, shared read-only by the model client, the listing and the proxy.
struct ModelConnection {
    std::string endpoint;
    std::string model;
    std::optional<std::string> key_variable;
    std::string provider_id;
    std::optional<std::string> route;
    std::shared_ptr<RequestAuthorizer> authorizer;
    std::shared_ptr<const ProtocolDialect> dialect;

    bool supports_effort() const;
};

// Makes the token authorizer of a GigaChat authorization key (credentials, scope).
using GigaChatAuthFactory =
    std::function<std::shared_ptr<RequestAuthorizer>(std::string credentials, std::string scope)>;

namespace provider {

// The base URL, normalised to end with exactly one "/", or the refusal text.
std::expected<std::string, std::string> check_base_url(std::string_view text, bool allow_http);

// Nothing for an absent or blank value; an error for one with control characters.
std::expected<std::optional<std::string>, ProviderError> single_line_value(
    std::optional<std::string> value, std::string_view label);

std::shared_ptr<const ProtocolDialect> dialect_for(std::string_view provider_id);

// Environment variable that points the fixed service addresses (price list, token endpoints) at
// a local server, for tests: honoured only for an http(s) address on a loopback host.
inline constexpr std::string_view service_override_variable = "BRELK_CODE_SERVICE_BASE_URL";

// The fixed address, or its path and query under the loopback override when one is set.
std::string service_url(std::string_view fixed_url, const EnvLookup& env);

// Turns the provider choice into a connection, or the first precise error.
std::expected<ModelConnection, ProviderError> resolve_connection(
    const ConnectionOptions& options, const EnvLookup& env,
    std::shared_ptr<RequestAuthorizer> chatgpt_authorizer, bool listing_mode,
    const GigaChatAuthFactory& gigachat = {});

}  // namespace provider

namespace presets {

using brelk::contracts::presets::effort_levels;

std::optional<int> parse_effort(std::string_view text);
std::vector<std::string> effort_names(bool without_none);
bool provider_accepts_effort(std::optional<std::string_view> provider_id);
std::vector<std::string> default_effort_levels(std::optional<std::string_view> provider_id);

}  // namespace presets

namespace options {

void add_unique_name(std::vector<std::string>& list, std::string_view name);
bool env_present(std::optional<std::string_view> first, std::optional<std::string_view> second,
                 const EnvLookup& env = process_env());

}  // namespace options

}  // namespace brelk::providers
