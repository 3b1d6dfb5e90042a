#include "verbs/terminal_verbs.hpp"

#include <optional>
#include <string>
#include <utility>

namespace brelk::host::verbs::terminal_verbs {

namespace asio = boost::asio;

namespace {

// The request of a terminal-create: the payload, else the command's folder and
// title at 120 x 30.
tov::TerminalCreateRequest create_request(const tov::TovCommand& command) {
    if (command.terminal_create) return *command.terminal_create;
    tov::TerminalCreateRequest request;
    request.working_directory = command.working_directory.value_or(command.project);
    request.title = command.title;
    request.cols = 120;
    request.rows = 30;
    return request;
}

asio::awaitable<links::CommandOutcome> create(terminal::TerminalHub& terminals,
                                              const tov::TovCommand& command) {
    std::optional<tov::TerminalCreateRequest> request = create_request(command);
    std::string project = command.project;
    auto info = co_await terminals.create(std::move(project), std::move(request));
    if (!info) co_return std::unexpected(info.error());
    tov::CommandReply reply;
    reply.terminal = std::move(*info);
    co_return reply;
}

asio::awaitable<links::CommandOutcome> close(terminal::TerminalHub& terminals,
                                             const tov::TovCommand& command) {
    if (!command.key || command.key->empty())
        co_return fail(ErrorKind::Input, "Terminal ID is required.");
    std::string id = *command.key;
    const bool closed = co_await terminals.close(std::move(id));
    tov::CommandReply reply;
    reply.accepted = closed;
    co_return reply;
}

}  // namespace

links::VerbHandler handler(std::shared_ptr<terminal::TerminalHub> terminals) {
    return [terminals](sessions::SessionHub&,
                       const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const std::string& action = command.action;
        if (action == tov::verbs::terminal_list) {
            tov::CommandReply reply;
            reply.terminals = terminal::hub::list_infos(*terminals, command.project);
            co_return reply;
        }
        if (action == tov::verbs::terminal_create) co_return co_await create(*terminals, command);
        if (action == tov::verbs::terminal_close) co_return co_await close(*terminals, command);
        co_return fail(ErrorKind::Unsupported, "Unknown terminal command '" + action + "'.");
    };
}

}  // namespace brelk::host::verbs::terminal_verbs
