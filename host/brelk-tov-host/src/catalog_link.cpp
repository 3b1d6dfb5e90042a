/*
 * Opens an agent connection for catalog requests while holding the hub's catalog lock.
 * CatalogLink::open takes the permit, then calls the configured opener, which spawns the agent and
 * completes its initialization before handing the connection back. The permit and the connection
 * live together in the CatalogLink. Call close when done: it shuts the agent down and then gives
 * up the permit.
 */
#include "brelk/tov_host/catalog_link.hpp"

#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/acp.hpp"
#include "brelk/tov_sessions/acp_launch.hpp"
#include "brelk/tov_host/session_hub.hpp"

namespace brelk::host::session_hub {

namespace asio = boost::asio;
namespace acp = sessions::acp;

namespace {

// Parameters are taken by value because the coroutine can outlive the opener call; its frame keeps
// the launch data and folder alive across the awaits.
asio::awaitable<acp::AcpResult<std::shared_ptr<acp::Connection>>> start_catalog_agent(
    asio::any_io_executor executor, std::shared_ptr<const sessions::AgentLaunch> launch,
    std::vector<std::string> environment, std::string folder, acp::MessageSink sink) {
    auto link = acp::spawn_agent(std::move(executor), *launch, folder, sessions::AgentOptions::defaults(),
                                 std::move(sink), environment);
    if (!link) co_return std::unexpected(link.error());
    const std::shared_ptr<acp::Connection> connection = std::move(*link);
    // An agent that fails to initialize is shut down before the error is returned, as the caller
    // never receives its connection.
    if (auto ok = co_await acp::initialize(*connection); !ok) {
        co_await connection->shutdown();
        co_return std::unexpected(ok.error());
    }
    co_return connection;
}

}  // namespace

acp::LinkOpener catalog_link_opener(asio::any_io_executor executor, sessions::AgentLaunch launch,
                                    EnvironmentSource environment) {
    auto shared = std::make_shared<const sessions::AgentLaunch>(std::move(launch));
    return [executor = std::move(executor), shared, environment = std::move(environment)](std::string folder,
                                                                                          acp::MessageSink sink) {
        // The environment source is asked at each opening, so a new agent gets current values;
        // without a source, the host's own environment is used.
        return start_catalog_agent(executor, shared, environment ? environment() : platform::current_environment(),
                                   std::move(folder), std::move(sink));
    };
}

asio::awaitable<Result<CatalogLink>> CatalogLink::open(SessionHub& hub, std::string folder) {
    auto permit = co_await hub.lock_catalog();
    if (!permit) co_return std::unexpected(permit.error());
    // This refers into the hub's services, so the hub must outlive the opening.
    const acp::LinkOpener& opener = hub.services().catalog.open;
    if (!opener) co_return fail(ErrorKind::Unsupported, tov::tov_text::text("CouldNotStartTheAgent"));
    acp::MessageSink ignore = [](acp::Json) {};
    auto link = co_await opener(std::move(folder), std::move(ignore));
    if (!link) co_return fail(ErrorKind::Io, link.error().message);
    co_return CatalogLink(std::move(*permit), std::move(*link));
}

asio::awaitable<Result<nlohmann::json>> CatalogLink::request(std::string method, nlohmann::json params,
                                                              acp::Duration timeout) {
    // Not to be called after close, which leaves link_ empty.
    auto reply = co_await link_->request(std::move(method), std::move(params), timeout);
    if (!reply) co_return fail(ErrorKind::Io, reply.error().message);
    co_return std::move(*reply);
}

asio::awaitable<void> CatalogLink::close() {
    if (link_) {
        // Emptying link_ before the await keeps a second close from shutting the same connection
        // down again. The permit is released only after the shutdown has ended.
        const std::shared_ptr<acp::Connection> link = std::move(link_);
        co_await link->shutdown();
    }
    permit_.release();
}

}  // namespace brelk::host::session_hub
