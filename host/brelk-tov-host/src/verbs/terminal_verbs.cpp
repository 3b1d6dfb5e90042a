#include "verbs/terminal_verbs.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "brelk/tov_contracts/verbs.hpp"
#include "verbs/family_rows.hpp"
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

using Outcome = asio::awaitable<links::CommandOutcome>;
using Terminals = terminal::TerminalHub;

constexpr std::array kTerminalVerbs{
    FamilyVerb<Terminals>{
        tov::verbs::terminal_list,
        [](sessions::SessionHub&, Terminals& terminals, const tov::TovCommand& command) -> Outcome {
            tov::CommandReply reply;
            reply.terminals = terminal::hub::list_infos(terminals, command.project);
            co_return reply;
        }},
    FamilyVerb<Terminals>{
        tov::verbs::terminal_create,
        [](sessions::SessionHub&, Terminals& terminals, const tov::TovCommand& command) -> Outcome {
            co_return co_await create(terminals, command);
        }},
    FamilyVerb<Terminals>{
        tov::verbs::terminal_close,
        [](sessions::SessionHub&, Terminals& terminals, const tov::TovCommand& command) -> Outcome {
            co_return co_await close(terminals, command);
        }},
};

constexpr std::array kTerminalVerbNames = verb_names_of(kTerminalVerbs);

}  // namespace

std::span<const std::string_view> verb_names() { return kTerminalVerbNames; }

links::VerbHandler handler(std::shared_ptr<terminal::TerminalHub> terminals) {
    return [terminals](sessions::SessionHub& hub,
                       const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto* verb = find_verb(kTerminalVerbs, command.action);
        if (!verb)
            co_return fail(ErrorKind::Unsupported,
                           "Unknown terminal command '" + command.action + "'.");
        co_return co_await verb->run(hub, *terminals, command);
    };
}

}  // namespace brelk::host::verbs::terminal_verbs
