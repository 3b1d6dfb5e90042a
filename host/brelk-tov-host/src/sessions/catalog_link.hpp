#pragma once

// A catalogue link: a short-lived agent child for the agent program's own session
// store, held together with the hub's catalogue lock, so that at most one exists
// at a time.
//
//     auto link = co_await sessions::CatalogLink::open(hub, project);
//     if (!link) co_return std::unexpected(link.error());     // "catalog closed", start errors
//     auto reply = co_await link->request("session/list", {{"cwd", project}},
//     acp::limits::kListing); co_await link->close();                                 // child
//     ended, lock released

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/acp_subagents.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::host::sessions {
class SessionHub;
}

namespace brelk::host::sessions {

class CatalogLink {
  public:
    // Waits for the catalogue lock, then starts and initializes the agent in
    // `folder`. Fails with "catalog closed" once the lock is closed, and with the
    // start's own text (the lock then released).
    static boost::asio::awaitable<Result<CatalogLink>> open(SessionHub& hub, std::string folder);

    CatalogLink(CatalogLink&&) noexcept = default;
    CatalogLink& operator=(CatalogLink&&) noexcept = default;

    // One request: its result, or the link's or the agent's text.
    boost::asio::awaitable<Result<nlohmann::json>> request(std::string method,
                                                           nlohmann::json params,
                                                           brelk::sessions::acp::Duration timeout);
    // Ends the child, then releases the catalogue lock. Must be awaited once.
    boost::asio::awaitable<void> close();

  private:
    CatalogLink(common::GatePermit permit, std::shared_ptr<brelk::sessions::acp::Connection> link)
        : permit_(std::move(permit)), link_(std::move(link)) {}

    common::GatePermit permit_;
    std::shared_ptr<brelk::sessions::acp::Connection> link_;
};

// The hub's opener of catalogue links: the agent program started with the
// maintenance options in the folder, then initialized (shut down again when that
// fails). `environment` gives the environment each child starts from; the host's
// own when empty.
using EnvironmentSource = std::function<std::vector<std::string>()>;
brelk::sessions::acp::LinkOpener catalog_link_opener(boost::asio::any_io_executor executor,
                                                     brelk::sessions::AgentLaunch launch,
                                                     EnvironmentSource environment = {});

}  // namespace brelk::host::sessions
