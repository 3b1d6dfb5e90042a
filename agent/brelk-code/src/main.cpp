/*
 * Runs one CliCommand to completion and turns the outcome into an exit code. run_on_runtime starts
 * a small thread pool, spawns run_command on it and blocks the calling thread on a future for the
 * result. run_command tests which alternative the command holds and either hands over to that
 * mode's own function or prints the text itself. The modes that take a cancellation token get it
 * from cancel_on_ctrl_c, whose helper coroutine lives on the same pool.
 */
#include "brelk/code/main.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <future>
#include <thread>

#include "brelk/build_info.hpp"
#include "brelk/code/account_modes.hpp"
#include "brelk/code/acp_mode.hpp"
#include "brelk/code/clean_mode.hpp"
#include "brelk/code/models_mode.hpp"
#include "brelk/code/run_agent.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/ctrl_c.hpp"
#include "brelk/providers/auth.hpp"

namespace brelk::code::main {

namespace {

// Error texts may quote a server or the model: their controls are made visible.
void write_error(const std::string& message) {
    const std::string text = common::text::show_controls(message);
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
    static_cast<void>(std::fflush(stderr));
}

// Model text on standard output, its controls made visible.
void write_output(const std::string& text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    static_cast<void>(std::fflush(stdout));
}

// Pool size, kept between 2 and 4: one core gives 2, eight give 4. hardware_concurrency may return
// 0 when the count is unknown, which also gives 2. With at least two threads, a command that
// blocks one still leaves another for the remaining coroutines.
std::size_t worker_threads() {
    const unsigned parallelism = std::thread::hardware_concurrency();
    if (parallelism == 0) return 2;
    return std::clamp<std::size_t>(parallelism, 2, 4);
}

// Keeps the Ctrl-C registration until the token has fired.
boost::asio::awaitable<void> hold_until_fired(platform::CtrlCWatcher watcher,
                                              common::CancellationToken token) {
    // The watcher is a by-value parameter, so it lives in this coroutine's frame for as long as
    // the wait is suspended.
    co_await token.wait();
    watcher.stop();
}

}  // namespace

// Must be called with the executor that runs the command, since the holding coroutine is spawned
// there. If no watcher comes back, nothing is spawned and the caller still gets a token.
common::CancellationToken cancel_on_ctrl_c(const boost::asio::any_io_executor& executor) {
    auto ctrl_c = platform::cancel_on_ctrl_c(executor);
    if (ctrl_c.watcher) {
        boost::asio::co_spawn(executor, hold_until_fired(std::move(*ctrl_c.watcher), ctrl_c.token),
                              boost::asio::detached);
    }
    return ctrl_c.token;
}

std::string version_text() {
    return std::string("0.1.151+") + build_info::source_revision + " (portable)";
}

// Both parameters are taken by value, so the get_if pointers into command stay valid across every
// co_await below.
boost::asio::awaitable<int> run_command(AgentContext agent, CliCommand command) {
    const auto context = std::make_shared<const AgentContext>(std::move(agent));

    // This branch registers no Ctrl-C token itself; a cancelled run comes back as an error with
    // cancelled set.
    if (const auto* run = std::get_if<command::Run>(&command)) {
        auto code = co_await run_agent(run->args, context);
        if (code) co_return *code;
        // Left out for a cancelled run, and with json_output, where plain text would mix with the
        // JSON on standard output.
        const auto& error = code.error();
        // What the model had written when the server cut its answer short comes first.
        if (error.partial_answer && !error.cancelled && !run->args.json_output) {
            write_output(common::text::show_controls(*error.partial_answer) + "\n");
        }
        write_error(
            (error.cancelled ? std::string("Session cancelled.") : providers::shown_text(error)) +
            "\n");
        co_return exit_code_of(error);
    }
    if (const auto* acp = std::get_if<command::Acp>(&command)) {
        // Settled before Ctrl-C is registered or the mode starts, so a bad approval setting ends
        // with code 2 and no session.
        auto approval = options::resolve_approval(acp->settings.approval, true);
        if (!approval) {
            write_error(approval.error().message + "\n");
            co_return 2;
        }
        const auto cancel = cancel_on_ctrl_c(co_await boost::asio::this_coro::executor);
        auto settings = std::make_shared<const RunSettings>(acp->settings);
        co_return co_await acp_mode::run_acp(context->paths, std::move(settings), *approval, cancel,
                                             context->env);
    }
    if (const auto* models = std::get_if<command::Models>(&command)) {
        const auto ctrl_c = cancel_on_ctrl_c(co_await boost::asio::this_coro::executor);
        models_mode::ModelsSettings settings;
        settings.env = context->env;
        // The accounts come from the same paths as login and logout use. No http client is set
        // here, so list_for_command builds one.
        settings.chatgpt_authorizer = std::make_shared<providers::ChatGptAuthorizer>(
            account_modes::make_accounts(context->paths, account_modes::AccountSettings{}));
        co_return co_await models_mode::run_models(models->args, ctrl_c, std::move(settings));
    }
    if (const auto* login = std::get_if<command::Login>(&command)) {
        const auto cancel = cancel_on_ctrl_c(co_await boost::asio::this_coro::executor);
        account_modes::AccountSettings settings;
        co_return co_await account_modes::run_login(context->paths, login->args, cancel,
                                                    std::move(settings));
    }
    if (std::holds_alternative<command::Logout>(command)) {
        const auto cancel = cancel_on_ctrl_c(co_await boost::asio::this_coro::executor);
        account_modes::AccountSettings settings;
        co_return co_await account_modes::run_logout(context->paths, cancel, std::move(settings));
    }
    if (const auto* clean = std::get_if<command::Clean>(&command)) {
        const auto cancel = cancel_on_ctrl_c(co_await boost::asio::this_coro::executor);
        // A plain call, not a co_await: it occupies its pool thread until it returns.
        co_return clean_mode::run_clean(context->paths, *clean, cancel);
    }
    if (std::holds_alternative<command::Version>(command)) {
        const std::string text = version_text() + "\n";
        static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
        static_cast<void>(std::fflush(stdout));
        co_return 0;
    }
    if (const auto* help = std::get_if<command::Help>(&command)) {
        // Written exactly as stored, with no newline added, unlike the version text.
        static_cast<void>(std::fwrite(help->text.data(), 1, help->text.size(), stdout));
        static_cast<void>(std::fflush(stdout));
        co_return 0;
    }
    co_return 1;
}

int run_on_runtime(AgentContext context, CliCommand command) {
    boost::asio::thread_pool runtime(worker_threads());
    auto result = boost::asio::co_spawn(
        runtime, run_command(std::move(context), std::move(command)), boost::asio::use_future);
    // Stays 1 if the command ends in an exception, which the future rethrows from get().
    int code = 1;
    try {
        code = result.get();
    } catch (const std::exception& e) {
        write_error(std::string(e.what()) + "\n");
    }
    // Stop has to come before join. A hold_until_fired coroutine whose token never fired still
    // counts as outstanding work, and join alone would wait for it forever.
    runtime.stop();
    runtime.join();
    return code;
}

}  // namespace brelk::code::main
