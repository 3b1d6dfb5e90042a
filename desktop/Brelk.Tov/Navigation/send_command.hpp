#pragma once

// How a feature gives the host a command: the one shape every view model, rail and editor is
// made with. The shell builds the functions (ShellFunctions::SendOf, the tab factory); tests
// give their own.
//
//     SendCommand send = ShellFunctions::SendOf(shell);
//     send(tov::TovCommand::For(root, "list"), [](Result<tov::CommandReply> reply) { ... });
//
// `done` runs once, on the interface thread. A host that cannot be reached is a reply whose
// Error is the connection's text and whose failure_kind is Closed (TimedOut for a command that
// got no answer in time), not an error: the result is an error only when the wait was stopped
// (the shell is gone, or the token was cancelled).

#include <functional>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"

namespace brelk::desktop {

using CommandDone = std::function<void(Result<tov::CommandReply>)>;

using SendCommand = std::function<void(const tov::TovCommand& command, CommandDone done)>;

// The same for reads a page stops waiting on once it closes: a cancelled `token` ends the wait
// and `done` gets a Cancelled error.
using SendCancellableCommand = std::function<void(
    const tov::TovCommand& command, const common::CancellationToken& token, CommandDone done)>;

}  // namespace brelk::desktop
