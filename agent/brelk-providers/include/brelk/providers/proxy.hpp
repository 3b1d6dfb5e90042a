#pragma once

// The local model proxy: a small HTTP/1.1 server on 127.0.0.1 inside a top-level agent through
// which its child agents send model requests, fetch model listings and report usage, using the
// parent's connection and credentials. Children never hold provider keys.
//
//     proxy::ProxyServices services;
//     services.parent_connection = connection;          // serves route "default"
//     services.parent_selection = options;              // lists route "default"
//     services.environment = {http, process_env(), chatgpt_authorizer, {}};
//     services.on_usage = [sink](usage::UsageRecord r) { ... };  // optional; must not block
//     auto handle = proxy::start(executor, std::move(services));
//     if (!handle) ...handle.error().message...
//     ctx.proxy_url = handle->url();  ctx.token = handle->token();   // see child_agent_env.hpp
//     // releasing the handle stops accepting; requests already running finish on their own.
//
// Routes (bearer token required on every one, compared in constant time):
//     POST /usage                              a child's usage record -> on_usage; always 200 {}
//     POST /providers/<route>/inference        body forwarded unchanged; answer streamed back
//     GET  /providers/<route>/models           ModelListing JSON; cached 300 s, coalesced
// <route> is "default" (any case) for the parent's own provider, else a provider name.
//
// Request headers must arrive within the header time limit and at most max_connections
// connections are served at once (further ones are closed at once). The token and upstream
// keys are never written to a log or an error text.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/model_list.hpp"
#include "brelk/providers/provider.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/providers/usage.hpp"

namespace brelk::providers::proxy {

// Receives each usage record that a child reports; may run on several threads at once.
using UsageCallback = std::function<void(usage::UsageRecord record)>;

struct ProxyLimits {
    std::chrono::milliseconds header_read_limit{std::chrono::seconds(30)};
    std::size_t max_connections = 64;
    std::uint64_t max_body = 64ULL * 1024 * 1024;  // a body of exactly this size is accepted
    std::chrono::seconds listing_ttl{300};
};

struct ProxyServices {
    ModelConnection parent_connection;
    ConnectionOptions parent_selection;
    // The parent's HTTP client (carries every forwarded request), its environment access, the
    // ChatGPT-plan authorizer and GigaChat factory used to resolve other routes.
    model_list::ListingEnvironment environment;
    UsageCallback on_usage;
    ProxyLimits limits;
};

// A started proxy. Move-only; destroying it (or stop()) ends the accept loop.
class ProxyHandle {
  public:
    ProxyHandle(std::string url, std::string token, common::CancellationToken stop);
    ProxyHandle(ProxyHandle&& other) noexcept;
    ProxyHandle& operator=(ProxyHandle&&) noexcept;
    ProxyHandle(const ProxyHandle&) = delete;
    ProxyHandle& operator=(const ProxyHandle&) = delete;
    ~ProxyHandle();

    // "http://127.0.0.1:<port>", no trailing "/".
    const std::string& url() const { return url_; }
    // 64 lower-case hex digits; hand it only to children, never to a log.
    const std::string& token() const { return token_; }
    const common::CancellationToken& stop_token() const { return stop_; }
    void stop() const { stop_.cancel(); }

  private:
    std::string url_;
    std::string token_;
    common::CancellationToken stop_;
};

// Binds 127.0.0.1 on a system-chosen port, makes a fresh token and starts serving on the
// executor. A bind failure or a failing random source is returned.
std::expected<ProxyHandle, ProviderError> start(const boost::asio::any_io_executor& executor,
                                                ProxyServices services);

// {"error":{"message":<message>}}
std::string error_body(std::string_view message);

}  // namespace brelk::providers::proxy
