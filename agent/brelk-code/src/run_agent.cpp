/*
 * Runs the agent either as a console or for a single task read from standard input. run_agent
 * checks the option combinations, finds the saved session and then hands over to run_console_mode
 * or carries on with the one-shot path. That path resolves the configuration, reads and trims the
 * task, opens a session run and sends the first prompt. It then loops on wait_for_news, feeding
 * notices of background tasks back to the model until none are left, and prints the last answer.
 * One Ctrl-C token reaches the configuration, the read and the time budget, and the opened run is
 * closed on each way out.
 */
#include "brelk/code/run_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "brelk/code/interactive.hpp"
#include "brelk/code/one_shot.hpp"
#include "brelk/code/session_start.hpp"
#include "brelk/code/terminal.hpp"
#include "brelk/common/reply.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/terminal.hpp"
#include "brelk/session/attachments.hpp"
#include "brelk/session/events.hpp"
#include "brelk/session/run_limits.hpp"
#include "brelk/session/session_handle.hpp"

namespace brelk::code::main {

namespace {

namespace fs = std::filesystem;
namespace agent_loop = session::agent_loop;
using providers::ProviderError;
using Out = std::expected<int, ProviderError>;
using StdinResult = std::expected<std::string, ProviderError>;

// Reads all of standard input on a thread of its own; the thread is left to
// finish by itself when Ctrl-C ends the wait first.
common::ReplyReceiver<StdinResult> read_stdin() {
    auto [sender, receiver] = common::make_reply<StdinResult>();
    // The thread owns its sender and its buffers and refers to nothing in the caller, which is
    // what allows it to be detached and outlive the wait.
    std::thread([sender = std::move(sender)]() mutable {
        // A file is read into a text of its size; a pipe's text grows geometrically, its
        // spare room never touched, so a large task costs little more than its own size.
        std::string text;
        struct stat st {};
        // The size only saves reallocations. Reading goes on until end of input, so a file that
        // grows or shrinks meanwhile is still read correctly.
        if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            text.reserve(static_cast<std::size_t>(st.st_size) + 1);
        }
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                // A signal interrupted the read before any data arrived, so it is simply repeated.
                if (errno == EINTR) continue;
                sender.send(
                    std::unexpected(ProviderError::from_io(platform::system_error_text(errno))));
                return;
            }
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // Checked on the whole text, because a multi-byte character may be split between two reads
        // and each part would look invalid alone.
        if (!common::text::is_valid_utf8(text)) {
            sender.send(
                std::unexpected(ProviderError::from_io("stream did not contain valid UTF-8")));
            return;
        }
        sender.send(std::move(text));
    }).detach();
    return std::move(receiver);
}

// A background notice for the model, and what it acknowledges.
struct News {
    std::string text;
    // Left empty for the waiting-to-finish lines, which acknowledge nothing.
    std::optional<std::vector<session::shell_tool::NoticeAck>> ack;
};

// Tells whether there is still something worth waiting for. Quiet tasks do not count, so they
// cannot keep a one-shot run open.
bool any_running(const session::shell_tool::BackgroundTasks& table) {
    for (const auto& id : table.order()) {
        const auto task = table.find(id);
        if (task && !task->finished && !task->quiet) return true;
    }
    return false;
}

// Waits for news of the run's background tasks for at most `window`.
boost::asio::awaitable<std::expected<std::optional<News>, ProviderError>> wait_for_news(
    std::shared_ptr<agent_loop::SessionRun> run, std::shared_ptr<session::meter::TimeBudget> budget,
    std::chrono::seconds window) {
    using Result = std::expected<std::optional<News>, ProviderError>;
    // Taken once outside the loop, so wake-ups do not extend the window: with 10 seconds and a
    // change after 4, the next wait gets 6.
    const auto start = std::chrono::steady_clock::now();
    const auto table = run->tasks();
    if (!table) co_return Result(std::nullopt);
    for (;;) {
        // The signal must be fetched before the table is examined. A change that falls between the
        // look and the wait then fires the token already held; fetched afterwards, it could be
        // slept through.
        const common::CancellationToken changed = table->change_signal();
        if (auto notice = table->notice_text(table->order())) {
            co_return Result(News{std::move(notice->text), std::move(notice->ack)});
        }
        // Comes after the notice check, so the news of the last task to finish is delivered before
        // the wait is given up.
        if (!any_running(*table)) co_return Result(std::nullopt);
        std::optional<common::Duration> limit;
        // A window of zero sets no limit, and the wait then ends only through a change or the
        // budget's cancellation.
        if (window.count() > 0) {
            const auto left = window - (std::chrono::steady_clock::now() - start);
            // A window that ran out while the table was being examined would give a negative time,
            // so it is raised to zero.
            limit = std::max<common::Duration>(left, common::Duration::zero());
        }
        const auto waited = co_await common::wait_fired(changed, limit, budget->budget_cancel());
        // A fired signal only says that something changed, so the loop looks at the table again.
        // Of the errors, Cancelled comes from the budget, and the rest is treated as the end of
        // the window.
        if (waited) continue;
        if (waited.error().kind == ErrorKind::Cancelled)
            co_return Result(std::unexpected(agent_loop::cancelled_error()));
        // The window is over: the due notice, else the waiting-to-finish lines.
        if (auto notice = table->notice_text(table->order())) {
            co_return Result(News{std::move(notice->text), std::move(notice->ack)});
        }
        if (auto finishing = table->finishing_notice())
            co_return Result(News{std::move(*finishing), std::nullopt});
        co_return Result(std::nullopt);
    }
}

void write_stdout(std::string_view text) {
    // The result is dropped on purpose, and the flush makes the text appear at once even when the
    // stream is buffered.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    static_cast<void>(std::fflush(stdout));
}

void write_stderr(std::string_view text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
    static_cast<void>(std::fflush(stderr));
}

// The console: the first session resolved (with the sign-in pre-check), then the
// console loop until it ends; its exit status.
boost::asio::awaitable<int> run_console_mode(RunArgs args,
                                             std::shared_ptr<const AgentContext> context,
                                             options::RunOptions options, ApprovalMode approval,
                                             agent_loop::SessionChoice choice,
                                             options::ConnectionSelection selection) {
    const auto executor = co_await boost::asio::this_coro::executor;
    // Says whether standard input is a terminal, not whether --interactive was given. The name
    // does not get in the way of interactive:: below, because a name before :: is looked up among
    // namespaces and types only.
    const bool interactive = platform::is_terminal(STDIN_FILENO);
    std::shared_ptr<code::terminal::LineChannel> lines;
    // Piped input comes from a reader thread through the line channel, with no keyboard. On a
    // terminal the keyboard is used and the channel stays null.
    if (!interactive) {
        lines = std::make_shared<code::terminal::LineChannel>(code::terminal::kLineChannelCapacity);
        code::terminal::stdin_reader_thread(lines);
    }
    auto terminal = std::make_shared<code::terminal::ConsoleTerminal>(
        interactive, interactive ? code::terminal::terminal_keyboard(STDIN_FILENO) : nullptr, lines,
        write_stderr);

    auto round_state = std::make_shared<interactive::ConsoleRoundState>();
    const common::CancellationToken console_token;
    // Set before the Ctrl-C watcher starts, so the shared state already holds the token when the
    // first interrupt arrives.
    round_state->console_token = console_token;
    [[maybe_unused]] const auto watcher = interactive::interrupt_on_ctrl_c(executor, round_state);

    const auto settings = std::make_shared<const RunSettings>(args.settings);
    const std::shared_ptr<const options::ResolveContext> resolve =
        options::process_resolve_context(context->paths, context->env);
    std::optional<options::SessionConfig> config;
    {
        auto first = co_await options::resolve_run_options(options, selection, args.settings.effort,
                                                           settings, resolve, console_token, true);
        if (first) {
            // An authentication failure is not fatal: its message is printed and the console opens
            // without a configuration. Any other failure ends the program with the matching exit
            // status.
            config = std::move(*first);
        } else if (first.error().auth_failure) {
            write_stderr(first.error().message + "\n");
        } else {
            write_stderr((first.error().cancelled ? std::string(providers::cancellation_text)
                                                  : first.error().message) +
                         "\n");
            co_return exit_code_of(first.error());
        }
    }

    auto console = std::make_shared<interactive::ConsoleContext>();
    console->executor = executor;
    console->selection = selection;
    console->list_models = resolve->list_models;
    // Everything is captured by value because the console keeps this function and calls it later.
    // It passes no separate effort, whereas the first resolution above passed the one from the
    // command line.
    console->open_session = [options, settings, resolve](options::ConnectionSelection chosen,
                                                         common::CancellationToken cancel) {
        return options::resolve_run_options(options, std::move(chosen), std::nullopt, settings,
                                            resolve, std::move(cancel), true);
    };
    console->terminal = terminal;
    console->sink = session::events::console_sink(true);
    console->round_state = round_state;
    console->approval = approval;
    console->paths = context->paths.data;
    console->out = write_stdout;

    // A null configuration tells the callee that the first resolution did not succeed. The handle
    // has to be made before the configuration is moved into run_console.
    auto handle = interactive::open_session_handle(console, choice, config ? &*config : nullptr);
    std::vector<fs::path> attach_paths(args.attachments.begin(), args.attachments.end());
    const int status = co_await interactive::run_console(
        console, std::move(handle), std::move(config), selection, choice, std::move(attach_paths));
    {
        // The Ctrl-C watcher shares this state, so the token is removed under the lock; after that
        // an interrupt no longer finds a console to cancel.
        std::lock_guard lock(round_state->mutex);
        round_state->console_token.reset();
    }
    co_return status;
}

}  // namespace

// 130 is the shell convention for a program ended by Ctrl-C, 128 plus signal number 2.
// Cancellation is tested first, so it wins if an error also carries the invalid-input mark.
int exit_code_of(const ProviderError& error) {
    if (error.cancelled) return 130;
    if (error.invalid_input) return 2;
    return 1;
}

boost::asio::awaitable<Out> run_agent(RunArgs args, std::shared_ptr<const AgentContext> context) {
    // For a one-shot run this refuses ask and auto, so the resolved mode is needed further on only
    // by the console.
    auto approval = options::resolve_approval(args.settings.approval, args.interactive);
    if (!approval)
        co_return Out(std::unexpected(ProviderError::make_invalid_input(approval.error().message)));
    if (args.interactive && args.json_output) {
        co_return Out(std::unexpected(
            ProviderError::make_invalid_input("--output-format json requires one-shot mode.")));
    }
    if (args.fork && (args.resume || args.continue_latest)) {
        co_return Out(std::unexpected(ProviderError::make_invalid_input(
            "Choose only one of --fork, --resume, or --continue.")));
    }
    std::error_code cwd_error;
    // The error_code form reports a working directory that was deleted or cannot be read as an
    // ordinary error instead of throwing.
    const fs::path cwd = fs::current_path(cwd_error);
    if (cwd_error) co_return Out(std::unexpected(ProviderError::from_io(cwd_error.message())));
    auto options = options::RunOptions::make(cwd);
    options.data_paths = context->paths.data;
    options.fork = args.fork;

    auto choice = session::session_files::resolve_saved_session(context->paths.data.sessions_root,
                                                                args.resume, args.continue_latest);
    if (!choice) co_return Out(std::unexpected(choice.error()));
    // Taken here because args is moved away in the console branch.
    const options::ConnectionSelection selection = options::selection_of(args.settings);
    if (args.interactive) {
        const int status = co_await run_console_mode(std::move(args), context, std::move(options),
                                                     *approval, std::move(*choice), selection);
        co_return Out(status);
    }

    // One-shot run.
    const auto executor = co_await boost::asio::this_coro::executor;
    const common::CancellationToken ctrl_c = cancel_on_ctrl_c(executor);
    const auto settings = std::make_shared<const RunSettings>(args.settings);
    const std::shared_ptr<const options::ResolveContext> resolve =
        options::process_resolve_context(context->paths, context->env);
    // Resolved before standard input is read, so a bad setting is reported without first waiting
    // for the task.
    auto config = co_await options::resolve_run_options(options, selection, args.settings.effort,
                                                        settings, resolve, ctrl_c, false);
    if (!config) co_return Out(std::unexpected(config.error()));

    // There are two layers of failure: the outer one belongs to the wait, such as Ctrl-C, and the
    // inner one to the read itself.
    auto input = co_await read_stdin().receive(ctrl_c);
    if (!input) {
        if (input.error().kind == ErrorKind::Cancelled)
            co_return Out(std::unexpected(agent_loop::cancelled_error()));
        co_return Out(std::unexpected(ProviderError::make(input.error().message)));
    }
    if (!*input) co_return Out(std::unexpected(input->error()));
    // Trimmed in place: the task may be large.
    std::string task = std::move(**input);
    {
        const std::string_view trimmed = common::text::trim(task);
        if (trimmed.empty()) {
            task.clear();
        } else {
            // The view points into task, so its offset is worked out before the text changes. The
            // tail is cut first, then the front: "  fix it " has begin 2 and size 6, is cut to 8
            // characters and loses 2, leaving "fix it".
            const auto begin = static_cast<std::size_t>(trimmed.data() - task.data());
            task.resize(begin + trimmed.size());
            task.erase(0, begin);
        }
    }

    // Recorded now because task is moved into the staging call. The empty task is refused after
    // staging, so a bad attachment is reported first, and attachments do not make up for a missing
    // task.
    const bool empty = task.empty();
    std::vector<fs::path> attach_paths(args.attachments.begin(), args.attachments.end());
    auto staged = session::attachments::stage_cli_attachments(std::move(task), attach_paths);
    if (!staged) co_return Out(std::unexpected(ProviderError::make(staged.error().message)));
    if (empty)
        co_return Out(
            std::unexpected(ProviderError::make_invalid_input("The task on stdin is empty.")));

    auto events = std::make_shared<session::events::SessionEvents>();
    events->sink = session::events::console_sink(false);
    events->approval_mode = session::events::kApprovalNever;
    events->auto_approve = true;

    auto start = options::session_start_config(*config);
    // Copied out because start is moved into open_session_run, and the budget and its error
    // message need the value later.
    const auto max_seconds = start.limits.max_seconds;
    agent_loop::SessionRequest request{choice->dir, choice->resumed};
    // The session's title comes from the task's first line.
    const std::string_view first_line =
        std::string_view(staged->text).substr(0, staged->text.find_first_of("\r\n"));
    // The title is copied before the text is moved into the prompt, and is limited to 4096 bytes.
    // A task of one line has no line break to find, and substr then takes all of it.
    auto opened = co_await agent_loop::open_session_run(
        std::move(start), std::move(request), events, std::string(first_line.substr(0, 4096)));
    if (!opened) co_return Out(std::unexpected(ProviderError::make(opened.error())));
    const std::shared_ptr<agent_loop::SessionRun> run = std::move(*opened);
    // The run is already open here, so this return and each later one must close it first.
    if (auto checked = session::run_limits::check_run_limits(run->config().limits); !checked) {
        run->close();
        co_return Out(std::unexpected(ProviderError::make_invalid_input(checked.error())));
    }

    const auto round = agent_loop::make_round_state(true);
    // One budget serves the first task, the waits and the follow-ups, so --max-seconds covers the
    // whole run and not each prompt.
    const auto budget = session::meter::TimeBudget::start(executor, max_seconds, ctrl_c, round);

    agent_loop::PromptRecord first;
    first.text = std::move(staged->text);
    first.attachments = std::move(staged->attachments);
    auto answer = co_await agent_loop::run_task(run, std::move(first), budget, true, std::nullopt);
    if (!answer) {
        run->close();
        co_return Out(std::unexpected(answer.error()));
    }

    WaitWindow window;
    // Each notice becomes a further prompt, and its answer replaces the previous one, so only the
    // last answer is printed. The loop ends when no notice is due and no task that counts is
    // running.
    for (;;) {
        auto news = co_await wait_for_news(run, budget, window.current);
        if (!news) {
            if (run->tasks()) co_await run->tasks()->cancel_all();
            ProviderError error = news.error();
            // wait_for_news reports any stop of the budget as cancelled. If Ctrl-C did not fire,
            // the time ran out, and the error is replaced to say so.
            if (!ctrl_c.is_cancelled()) error = agent_loop::time_budget_error(max_seconds);
            run->close();
            co_return Out(std::unexpected(std::move(error)));
        }
        if (!*news) break;
        agent_loop::PromptRecord follow_up;
        follow_up.text = (*news)->text;
        follow_up.background_task_notice = true;
        // Tells real news from mere waiting-to-finish lines, and the window for the next wait is
        // adjusted by it.
        const bool had_news = (*news)->ack.has_value();
        auto next =
            co_await agent_loop::run_task(run, std::move(follow_up), budget, false, (*news)->ack);
        if (!next) {
            run->close();
            co_return Out(std::unexpected(next.error()));
        }
        *answer = std::move(*next);
        window.after_notice(had_news);
    }

    const auto metrics = one_shot::metrics_of(round->totals(), budget->turns());
    run->close();
    // The session is identified by the name of its directory, which goes into the JSON form only.
    write_stdout(one_shot::result_output(args.json_output, *answer, choice->dir.filename().string(),
                                         metrics));
    co_return Out(0);
}

}  // namespace brelk::code::main
