#pragma once

// The main task of brelk-code: the shared context of every mode and the run of
// the recognised command on the asynchronous runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "brelk/code/data_folder.hpp"
#include "brelk/code/options.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/providers/provider.hpp"

namespace brelk::code::main {

// The version text: "0.1.151+" + the 40-hex source revision + " (portable)".
std::string version_text();

// The process-wide context that every mode receives; shared by reference count.
struct AgentContext {
    AgentPaths paths;
    // The process environment, including the key variables withdrawn from it at start.
    providers::EnvLookup env = providers::process_env();
};

// A token that the first Ctrl-C fires: starts a task on the executor that
// waits for Ctrl-C, fires the token and ends. When registering for Ctrl-C
// fails, the token never fires. Every mode takes its own.
common::CancellationToken cancel_on_ctrl_c(const boost::asio::any_io_executor& executor);

// The main task: builds the AgentContext and executes the command. Returns the
// process exit code.
boost::asio::awaitable<int> run_command(AgentContext context, CliCommand command);

// Builds the runtime (2 to 4 worker threads), runs run_command to completion
// and returns its exit code.
int run_on_runtime(AgentContext context, CliCommand command);

}  // namespace brelk::code::main
