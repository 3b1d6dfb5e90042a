#include "sessions/catalog_link.hpp"

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"

namespace brelk::host::sessions {

namespace asio = boost::asio;
namespace acp = brelk::sessions::acp;

acp::LinkOpener catalog_link_opener(asio::any_io_executor executor,
                                    brelk::sessions::AgentLaunch launch,
                                    EnvironmentSource environment) {
    return [executor = std::move(executor), launch = std::move(launch),
            environment = std::move(environment)](std::string folder, acp::MessageSink sink) {
        return acp::connect_agent(executor, launch, std::move(folder), std::move(sink),
                                  environment ? environment() : platform::current_environment());
    };
}

asio::awaitable<Result<CatalogLink>> CatalogLink::open(SessionHub& hub, std::string folder) {
    auto permit = co_await hub.lock_catalog();
    if (!permit) co_return std::unexpected(permit.error());
    const acp::LinkOpener& opener = hub.services().catalog.open;
    if (!opener)
        co_return fail(ErrorKind::Unsupported, tov::tov_text::text("CouldNotStartTheAgent"));
    acp::MessageSink ignore = [](acp::Json) {};
    auto link = co_await opener(std::move(folder), std::move(ignore));
    if (!link) co_return fail(ErrorKind::Io, link.error().message);
    co_return CatalogLink(std::move(*permit), std::move(*link));
}

asio::awaitable<Result<nlohmann::json>> CatalogLink::request(std::string method,
                                                             nlohmann::json params,
                                                             acp::Duration timeout) {
    auto reply = co_await link_->request(std::move(method), std::move(params), timeout);
    if (!reply) co_return fail(ErrorKind::Io, reply.error().message);
    co_return std::move(*reply);
}

asio::awaitable<void> CatalogLink::close() {
    if (link_) {
        const std::shared_ptr<acp::Connection> link = std::move(link_);
        co_await link->shutdown();
    }
    permit_.release();
}

}  // namespace brelk::host::sessions
