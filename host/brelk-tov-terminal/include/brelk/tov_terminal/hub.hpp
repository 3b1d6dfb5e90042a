#pragma once

// The one registry of the host's terminals, over all projects.
//
//     auto hub = std::make_shared<TerminalHub>(pool);
//     hub->set_on_change([&] { republish_projects(); });
//     auto info = co_await hub->create("/home/me/project", request);   //
//     Result<TerminalSessionInfo> auto session = hub::get(*hub, info->id); // for input, resize,
//     streams co_await hub->close(info->id); co_await hub->shutdown(); // when the host stops
//
// At most 16 terminals are registered at once, running or exited; an exited terminal keeps
// its place (and its output) until it is closed. Errors carry the host's text in the
// language of the running request. The change callback is never called under a lock, so it
// may call back into the hub.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/blocking.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_terminal/session.hpp"

namespace brelk::terminal {

inline constexpr std::size_t kTerminalLimit = 16;

// The shell a terminal runs: what to start and the name it is shown under.
struct ShellChoice {
    std::string program;
    std::vector<std::string> arguments;
    std::string display_name;
};

class TerminalHub : public std::enable_shared_from_this<TerminalHub> {
  public:
    // `pool` runs process starts and closes; it outlives the hub.
    explicit TerminalHub(common::BlockingPool& pool) : pool_(pool) {}
    TerminalHub(const TerminalHub&) = delete;
    TerminalHub& operator=(const TerminalHub&) = delete;
    // Ends every terminal still registered.
    ~TerminalHub();

    void set_on_change(std::function<void()> callback);

    // Starts a shell for the project in the request's working directory (the project folder
    // when blank), which must be the project folder or lie inside it.
    boost::asio::awaitable<Result<tov::TerminalSessionInfo>> create(
        std::string project, std::optional<tov::TerminalCreateRequest> request);

    // Ends the terminal and forgets it; false when no terminal has that id.
    boost::asio::awaitable<bool> close(std::string id);

    // Ends every terminal; later creates fail with the host-stopping text.
    boost::asio::awaitable<void> shutdown();
    void shutdown_now();

    // The forms behind hub::notify_changed, hub::list_infos and hub::get.
    void notify_changed() const;
    std::vector<tov::TerminalSessionInfo> list_infos(std::string_view project) const;
    std::shared_ptr<TerminalSession> get(std::string_view id) const;
    std::size_t size() const;

  private:
    // Under the registry lock: the error when the hub is stopping or full.
    std::optional<Error> refusal_locked() const;

    common::BlockingPool& pool_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> sessions_;
    bool closed_ = false;
    mutable std::mutex callback_mutex_;
    std::shared_ptr<const std::function<void()>> on_change_;
};

namespace hub {

// Calls the change callback, if one is installed, outside every lock.
void notify_changed(const TerminalHub& hub);

// The project's terminals, oldest first.
std::vector<tov::TerminalSessionInfo> list_infos(const TerminalHub& hub, std::string_view project);

// The terminal with exactly this id.
std::shared_ptr<TerminalSession> get(const TerminalHub& hub, std::string_view id);

// The shell to start: the request's (trimmed) when given, else $SHELL or the user's login
// shell when it names an executable file, else bash on PATH, else /bin/sh.
ShellChoice choose_shell(std::optional<std::string_view> requested);

}  // namespace hub
}  // namespace brelk::terminal
