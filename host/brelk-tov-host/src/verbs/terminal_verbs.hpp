#pragma once

// The terminal verbs (terminal-*): the project's terminals for the agents' tool,
// and starting and ending a terminal for the desktop's terminal tabs. The terminal
// hub checks the folder and its limit, starts the shell and publishes each change.
//
//     verbs.terminal = terminal_verbs::handler(services->terminals);

#include <memory>
#include <span>
#include <string_view>

#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_terminal/hub.hpp"

namespace brelk::host::verbs::terminal_verbs {

links::VerbHandler handler(std::shared_ptr<terminal::TerminalHub> terminals);

// The verbs the handler serves, in its rows' order.
std::span<const std::string_view> verb_names();

}  // namespace brelk::host::verbs::terminal_verbs
