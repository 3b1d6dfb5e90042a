#include "brelk/shell/runner.hpp"

#include <poll.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "brelk/shell/warm_pool.hpp"

namespace brelk::shell {

// ---------------------------------------------------------------------------------------------
// Results and errors

nlohmann::json ShellResult::to_json() const {
    return nlohmann::json{{"stdout", out.text()}, {"stderr", err.text()}, {"exitCode", exit_code}, {"timedOut", timed_out}};
}

ShellError ShellError::from_sandbox(SandboxError e) {
    ShellError out;
    out.kind = Kind::Sandbox;
    out.sandbox = std::move(e);
    return out;
}

ShellError ShellError::message(std::string text) {
    ShellError out;
    out.kind = Kind::Message;
    out.text = std::move(text);
    return out;
}

ShellError ShellError::cancelled() {
    ShellError out;
    out.kind = Kind::Cancelled;
    return out;
}

ShellError ShellError::io(int code) {
    ShellError out;
    out.kind = Kind::Io;
    out.code = code;
    out.text = std::strerror(code);
    return out;
}

ShellError ShellError::io_text(std::string text) {
    ShellError out;
    out.kind = Kind::Io;
    out.text = std::move(text);
    return out;
}

std::string ShellError::display() const {
    switch (kind) {
        case Kind::Sandbox: return sandbox.display();
        case Kind::Cancelled: return "Shell command was cancelled.";
        case Kind::Message:
        case Kind::Io: return text;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Runner

ShellRunner::ShellRunner(ShellRunnerOptions options, ProcessLauncherPtr launcher, ShellKind kind)
    : options_(std::move(options)), launcher_(std::move(launcher)), kind_(kind) {
    if (options_.warm_pool_size > 0) pool_ = WarmPool::create(launcher_, options_.warm_pool_size, kind_);
}

std::shared_ptr<ShellRunner> ShellRunner::create(ShellRunnerOptions options, ProcessLauncherPtr launcher,
                                                 ShellKind kind) {
    return std::shared_ptr<ShellRunner>(new ShellRunner(std::move(options), std::move(launcher), kind));
}

ShellRunner::~ShellRunner() { close(); }

void ShellRunner::prewarm() const {
    if (!pool_) return;
    const EnvMap env = runner::build_child_environment(options_);
    if (!pool_->launcher()->prepare()) return;
    pool_->prewarm(options_.working_directory, env);
}

void ShellRunner::recycle() const {
    if (pool_) pool_->recycle();
}

void ShellRunner::close() const {
    if (pool_) pool_->close();
}

namespace {

using namespace std::chrono_literals;

// Grace between SIGTERM and SIGKILL when a run is cancelled or times out.
constexpr auto kTerminateGrace = 1000ms;

// The shared state of one run and its four jobs.
struct RunState {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool stdin_done = false;
    bool stdout_done = false;
    bool stderr_done = false;
    bool waiter_done = false;
    std::optional<ShellError> stdout_error;
    std::optional<ShellError> stderr_error;
    std::optional<ShellError> waiter_error;
    std::optional<int> exit_code;
    runner::StopFlag stop;

    void mark(bool& flag) {
        {
            const std::lock_guard lock(mutex);
            flag = true;
        }
        cv.notify_all();
    }
};

// Blocks until the child exits or the run stops.
std::expected<std::optional<int>, ShellError> wait_or_stop(const ShellChild& child, const runner::StopFlag& stop) {
    for (;;) {
        if (stop.is_set()) return std::nullopt;
        if (child.exit_fd() >= 0) {
            std::array<pollfd, 2> polls{pollfd{child.exit_fd(), POLLIN, 0}, pollfd{stop.wake_fd(), POLLIN, 0}};
            const int r = ::poll(polls.data(), polls.size(), -1);
            if (r < 0 && errno != EINTR) return std::unexpected(ShellError::io(errno));
            if (polls[0].revents != 0) {
                auto code = child.wait();
                if (!code) return std::unexpected(ShellError::from_sandbox(code.error()));
                return *code;
            }
            continue;
        }
        auto code = child.wait_timeout(100ms);
        if (!code) return std::unexpected(ShellError::from_sandbox(code.error()));
        if (*code) return *code;
    }
}

class Jobs {
public:
    ~Jobs() {
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    // Starts one job; a thread that cannot be started gives the system's text.
    template <class F>
    std::optional<std::string> start(F job) {
        try {
            threads_.emplace_back(std::move(job));
            return std::nullopt;
        } catch (const std::system_error& e) {
            return std::string(e.what());
        }
    }

private:
    std::vector<std::thread> threads_;
};

}  // namespace

ShellOutcome ShellRunner::run_blocking(const ShellRunRequest& request) const {
    const common::CancellationToken& token = request.cancellation;
    auto is_cancelled = [&] { return token.is_cancelled(); };
    if (is_cancelled()) return std::unexpected(ShellError::cancelled());

    const EnvMap env = runner::build_child_environment(options_);

    std::optional<ShellChild> child;
    BufferedReader out_reader;
    platform::PipeEnd in;
    bool warm = false;
    if (pool_) {
        auto taken = pool_->take(options_.working_directory, env, token);
        if (taken.cancelled) return std::unexpected(ShellError::cancelled());
        if (taken.shell) {
            warm = true;
            child = taken.shell->child;
            out_reader = std::move(taken.shell->out);
            in = std::move(taken.shell->in);
        }
    }
    if (!child) {
        if (is_cancelled()) return std::unexpected(ShellError::cancelled());
        const auto& launcher = pool_ ? pool_->launcher() : launcher_;
        auto spawned = launcher->spawn(runner::shell_command_spec(kind_, options_.working_directory, env));
        if (!spawned) return std::unexpected(ShellError::from_sandbox(spawned.error()));
        child = std::move(*spawned);
        in = child->take_stdin();
        out_reader = BufferedReader(child->take_stdout());
    }
    BufferedReader err_reader(child->take_stderr());
    const std::string script = runner::prepare_script(kind_, request.script);
    const LiveOutputSink* sink = request.live_output ? request.live_output.get() : nullptr;

    CapturedOutput out_capture(options_.spill_folder);
    CapturedOutput err_capture(options_.spill_folder);
    RunState state;

    // Registered before any lock of the run is taken: the callback runs under the token's lock.
    common::CancelRegistration registration = token.on_cancel([&state] {
        {
            const std::lock_guard lock(state.mutex);
            state.cancelled = true;
        }
        state.cv.notify_all();
    });

    std::optional<ShellOutcome> outcome;
    {
        Jobs jobs;  // joined before the captures and the child are released
        const ShellChild& shell = *child;
        const ShellKind kind = kind_;
        auto fail_job = [&](const char* what, const std::string& text) {
            shell.kill();
            state.stop.set();
            return ShellError::message(std::string(what) + text);
        };
        if (auto e = jobs.start([&, in = std::move(in)]() mutable {
                runner::write_stdin(std::move(in), script, state.stop);
                state.mark(state.stdin_done);
            })) {
            // The writer could not start: without its script the shell would wait forever.
            outcome = std::unexpected(fail_job("Stdin writer task failed: ", *e));
        }
        if (!outcome) {
            if (auto e = jobs.start([&] {
                    auto result = runner::powershell_handshake(out_reader, warm, kind);
                    if (result) result = runner::read_stream(out_reader, out_capture, state.stop, sink, OutputStream::Stdout);
                    {
                        const std::lock_guard lock(state.mutex);
                        if (!result) state.stdout_error = result.error();
                    }
                    state.mark(state.stdout_done);
                })) {
                outcome = std::unexpected(fail_job("Stdout reader task failed: ", *e));
            }
        }
        if (!outcome) {
            if (auto e = jobs.start([&] {
                    auto result = runner::read_stream(err_reader, err_capture, state.stop, sink, OutputStream::Stderr);
                    {
                        const std::lock_guard lock(state.mutex);
                        if (!result) state.stderr_error = result.error();
                    }
                    state.mark(state.stderr_done);
                })) {
                outcome = std::unexpected(fail_job("Stderr reader task failed: ", *e));
            }
        }
        if (!outcome) {
            if (auto e = jobs.start([&] {
                    auto result = wait_or_stop(shell, state.stop);
                    {
                        const std::lock_guard lock(state.mutex);
                        if (!result) {
                            state.waiter_error = result.error();
                        } else if (*result) {
                            state.exit_code = **result;
                        }
                    }
                    state.mark(state.waiter_done);
                })) {
                outcome = std::unexpected(fail_job("Process wait task failed: ", *e));
            }
        }

        if (!outcome) {
            const auto started = std::chrono::steady_clock::now();
            const std::optional<std::chrono::steady_clock::time_point> deadline =
                request.timeout_seconds
                    ? std::optional(started + std::chrono::seconds(std::min<std::uint64_t>(*request.timeout_seconds,
                                                                                          std::uint64_t{1} << 40)))
                    : std::nullopt;
            enum class End { Done, Cancelled, TimedOut, StdoutFailed, StderrFailed } end = End::Done;
            {
                std::unique_lock lock(state.mutex);
                for (;;) {
                    if (state.cancelled) {
                        end = End::Cancelled;
                        break;
                    }
                    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                        end = End::TimedOut;
                        break;
                    }
                    if (state.stdout_done && state.stdout_error) {
                        end = End::StdoutFailed;
                        break;
                    }
                    if (state.stderr_done && state.stderr_error) {
                        end = End::StderrFailed;
                        break;
                    }
                    if (state.stdin_done && state.stdout_done && state.stderr_done && state.waiter_done) break;
                    if (deadline) {
                        state.cv.wait_until(lock, *deadline);
                    } else {
                        state.cv.wait(lock);
                    }
                }
            }

            auto wait_for = [&](auto predicate, std::chrono::milliseconds limit) {
                std::unique_lock lock(state.mutex);
                state.cv.wait_for(lock, limit, predicate);
            };
            auto pipes_done = [&] { return state.stdin_done && state.stdout_done && state.stderr_done; };
            auto exit_seen = [&] { return state.waiter_done; };

            switch (end) {
                case End::Done: {
                    const std::lock_guard lock(state.mutex);
                    if (state.waiter_error) {
                        outcome = std::unexpected(*state.waiter_error);
                    } else {
                        outcome = ShellResult{CapturedOutput(), CapturedOutput(), state.exit_code.value_or(-1), false};
                    }
                    break;
                }
                case End::Cancelled:
                case End::TimedOut: {
                    shell.terminate(kTerminateGrace);
                    wait_for(pipes_done, 2000ms);
                    state.stop.set();
                    wait_for(exit_seen, 5000ms);
                    if (end == End::Cancelled) {
                        outcome = std::unexpected(ShellError::cancelled());
                    } else {
                        outcome = ShellResult{CapturedOutput(), CapturedOutput(), -1, true};
                    }
                    break;
                }
                case End::StdoutFailed: {
                    shell.kill();
                    state.stop.set();
                    wait_for([&] { return state.stdin_done && state.stderr_done; }, 2000ms);
                    wait_for(exit_seen, 5000ms);
                    const std::lock_guard lock(state.mutex);
                    outcome = std::unexpected(*state.stdout_error);
                    break;
                }
                case End::StderrFailed: {
                    shell.kill();
                    state.stop.set();
                    wait_for(exit_seen, 5000ms);
                    const std::lock_guard lock(state.mutex);
                    outcome = std::unexpected(*state.stderr_error);
                    break;
                }
            }
        }
        // Every job ends once the stop flag is set; the captures are complete after the join.
        state.stop.set();
    }
    registration.reset();
    if (*outcome) {
        (*outcome)->out = std::move(out_capture);
        (*outcome)->err = std::move(err_capture);
    }
    return std::move(*outcome);
}

}  // namespace brelk::shell
