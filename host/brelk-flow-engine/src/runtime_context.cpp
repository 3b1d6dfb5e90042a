#include "brelk/flow_engine/runtime_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <mutex>

#include "brelk/providers/http_client.hpp"

namespace brelk::flow {

namespace {

namespace asio = boost::asio;

// Builds the real client on the first request, so a runtime whose flows never talk HTTP
// never loads the HTTP library.
class DeferredClient final : public providers::HttpClient {
  public:
    asio::awaitable<std::expected<providers::HttpResponse, providers::HttpError>> send(
        providers::HttpRequest request, common::CancellationToken stop,
        std::optional<std::chrono::milliseconds> head_limit) override {
        co_return co_await client().send(std::move(request), std::move(stop), head_limit);
    }

  private:
    providers::HttpClient& client() {
        // Concurrent first requests wait here for a single build. If the build throws, the flag
        // stays unset and the next request tries again.
        std::call_once(built_,
                       [this] { client_ = providers::http_client::build_client(std::nullopt); });
        // The reference stays valid only while this object lives, so it must outlive its pending
        // sends.
        return *client_;
    }

    std::once_flag built_;
    std::shared_ptr<providers::HttpClient> client_;
};

}  // namespace

// Takes the setup by value so its parts can be moved out. Callers get a pointer to const, which
// they can share but not use to reassign the context's fields.
std::shared_ptr<const FlowRuntimeContext> make_runtime_context(RuntimeSetup setup) {
    auto context = std::make_shared<FlowRuntimeContext>();
    context->process_settings = std::make_shared<const ProcessSettings>(std::move(setup.process));
    context->http_client = std::make_shared<DeferredClient>();
    context->credentials = std::move(setup.credentials);
    context->blocking = setup.blocking;
    context->lost_commits = std::move(setup.lost_commits);
    return context;
}

}  // namespace brelk::flow
