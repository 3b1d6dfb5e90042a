#pragma once

// The run command of brelk-code: the one-shot run (the task is the whole of
// standard input; the answer, or one JSON result, goes to standard output).
//
//     auto code = co_await main::run_agent(args, context);
//     // an error: its text on standard error; 130 cancelled, 2 input error, else 1

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "brelk/code/main.hpp"
#include "brelk/code/options.hpp"
#include "brelk/code/run_options.hpp"
#include "brelk/code/session_start.hpp"
#include "brelk/providers/provider_error.hpp"
#include "brelk/session/agent_loop.hpp"

namespace brelk::code::main {

// How a run's error ends the process: 130 when cancelled, 2 for an input error, else 1.
int exit_code_of(const providers::ProviderError& error);

// The run command. The exit code, or the error that ended the run.
boost::asio::awaitable<std::expected<int, providers::ProviderError>> run_agent(
    RunArgs args, std::shared_ptr<const AgentContext> context);

// The waits for background news of a one-shot run: first 60 s, doubled (at most
// 300 s) after a notice without news, back to 60 s after news.
struct WaitWindow {
    std::chrono::seconds interval{60};
    std::chrono::seconds current{60};
    std::chrono::seconds cap{300};

    void after_notice(bool had_news) { current = had_news ? interval : std::min(current * 2, cap); }
};

}  // namespace brelk::code::main
