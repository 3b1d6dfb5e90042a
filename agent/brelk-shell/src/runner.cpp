#include "brelk/shell/runner.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "brelk/platform/child_reaper.hpp"
#include "brelk/shell/warm_pool.hpp"
#include "stream_decoder.hpp"

namespace brelk::shell {

// ---------------------------------------------------------------------------------------------
// Results and errors

nlohmann::json ShellResult::to_json() const {
    nlohmann::json json{{"stdout", out.text()},
                        {"stderr", err.text()},
                        {"exitCode", exit_code},
                        {"timedOut", timed_out}};
    if (sandbox_note) json["sandbox"] = *sandbox_note;
    return json;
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
        case Kind::Sandbox:
            return sandbox.display();
        case Kind::Cancelled:
            return "Shell command was cancelled.";
        case Kind::Message:
        case Kind::Io:
            return text;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Runner

ShellRunner::ShellRunner(ShellRunnerOptions options, ProcessLauncherPtr launcher, ShellKind kind)
    : options_(std::move(options)), launcher_(std::move(launcher)), kind_(kind) {
    options_.sandboxed = launcher_ && launcher_->sandboxed();
    if (auto reaper = platform::ChildReaper::installed()) leftovers_ = reaper->open_session();
    if (options_.warm_pool_size > 0)
        pool_ = WarmPool::create(launcher_, options_.warm_pool_size, kind_);
}

std::shared_ptr<ShellRunner> ShellRunner::create(ShellRunnerOptions options,
                                                 ProcessLauncherPtr launcher, ShellKind kind) {
    return std::shared_ptr<ShellRunner>(
        new ShellRunner(std::move(options), std::move(launcher), kind));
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
    // What the session's commands left running ends with the session.
    if (leftovers_) leftovers_->end();
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Grace between SIGTERM and SIGKILL when a run is cancelled or times out.
constexpr auto kTerminateGrace = 1000ms;
constexpr std::size_t kStdinChunk = 16384;

// Writes the script to the shell's standard input in chunks, then closes it. A write error
// (a shell that exits early) ends writing and is not reported.
struct InputPump {
    platform::PipeEnd in;
    std::string_view rest;

    bool open() const { return static_cast<bool>(in); }
    void close() { in.reset(); }

    void pump(bool stopping) {
        if (stopping || rest.empty()) return close();
        const std::size_t size = std::min(kStdinChunk, rest.size());
        const ssize_t n = ::write(in.get(), rest.data(), size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            return close();
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
        if (rest.empty()) close();
    }
};

// Reads one output stream into its capture; stdout of a cold shell may first check the ready
// line.
struct OutputPump {
    BufferedReader* reader;
    runner::StreamDecoder decoder;
    bool open = true;
    std::optional<ShellError> error;
    std::optional<runner::ReadyHandshake> handshake;
    std::string handshake_line;

    bool has_buffered() const { return open && !reader->buffered().empty(); }

    void fail(ShellError e) {
        error = std::move(e);
        open = false;
    }

    void pump() {
        std::array<char, 8192> block{};
        std::size_t n = 0;
        auto& buffered = reader->buffered();
        if (!buffered.empty()) {
            n = std::min(block.size(), buffered.size());
            std::memcpy(block.data(), buffered.data(), n);
            buffered.erase(0, n);
        } else {
            const ssize_t r = ::read(reader->fd(), block.data(), block.size());
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN) return;
                if (errno != EPIPE && errno != ECONNRESET) return fail(ShellError::io(errno));
            }
            n = r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        std::string_view bytes(block.data(), n);
        if (handshake) {
            const std::size_t newline = bytes.find('\n');
            if (n > 0 && newline == std::string_view::npos) {
                handshake_line.append(bytes);
                return;
            }
            if (n > 0) {
                handshake_line.append(bytes.substr(0, newline + 1));
                bytes.remove_prefix(newline + 1);
            }
            auto checked = runner::check_ready_line(std::move(handshake_line), *handshake);
            handshake.reset();
            if (!checked) return fail(checked.error());
            if (n > 0 && bytes.empty()) return;
        }
        if (n == 0) {
            open = false;
            if (auto finished = decoder.finish(); !finished) error = finished.error();
            return;
        }
        if (auto fed = decoder.feed(bytes); !fed) fail(fed.error());
    }
};

// The run's process, pipes and captures, driven by one poll loop on the calling thread.
class RunLoop {
  public:
    RunLoop(const ShellChild& child, InputPump& in, OutputPump& out, OutputPump& err,
            const runner::StopFlag& cancel)
        : child_(child), in_(in), out_(out), err_(err), cancel_(cancel) {}

    bool exited() const { return exit_code_.has_value(); }
    int exit_code() const { return exit_code_.value_or(-1); }
    bool pipes_done() const { return !in_.open() && !out_.open && !err_.open; }

    // Waits for events until `done` holds or `until` passes; a step moves every ready pipe.
    template <class Done>
    void run_until(Done done, std::optional<Clock::time_point> until) {
        while (!done()) {
            int timeout = -1;
            if (until) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now())
                        .count();
                if (left <= 0) return;
                timeout = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
            }
            step(timeout);
        }
    }

    // One wait for events and the work they allow.
    void step(int timeout) {
        std::array<pollfd, 5> polls{};
        nfds_t count = 0;
        auto add = [&](int fd, short events) {
            if (fd < 0) return -1;
            polls[count] = pollfd{fd, events, 0};
            return static_cast<int>(count++);
        };
        const int in_at = in_.open() ? add(in_.in.get(), POLLOUT) : -1;
        const int out_at = out_.open && !out_.has_buffered() ? add(out_.reader->fd(), POLLIN) : -1;
        const int err_at = err_.open && !err_.has_buffered() ? add(err_.reader->fd(), POLLIN) : -1;
        const int exit_at = !exited() ? add(child_.exit_fd(), POLLIN) : -1;
        if (watch_cancel_) add(cancel_.wake_fd(), POLLIN);
        if (out_.has_buffered() || err_.has_buffered()) timeout = 0;
        if (!exited() && child_.exit_fd() < 0) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
        const int r = ::poll(polls.data(), count, timeout);
        if (r < 0 && errno != EINTR) timeout = 0;
        auto ready = [&](int at) {
            return at >= 0 && polls[static_cast<std::size_t>(at)].revents != 0;
        };
        if (ready(out_at) || out_.has_buffered()) out_.pump();
        if (ready(err_at) || err_.has_buffered()) err_.pump();
        if (ready(in_at)) in_.pump(stopping_);
        if (!exited() && (ready(exit_at) || child_.exit_fd() < 0)) exit_code_ = child_.try_wait();
    }

    // Once the run is ending, cancellation no longer wakes the loop (it would stay ready).
    void ignore_cancel() { watch_cancel_ = false; }

    // Stops writing and reading; what is still unread stays unread.
    void stop() {
        stopping_ = true;
        in_.close();
        out_.open = false;
        err_.open = false;
    }

  private:
    const ShellChild& child_;
    InputPump& in_;
    OutputPump& out_;
    OutputPump& err_;
    const runner::StopFlag& cancel_;
    std::optional<int> exit_code_;
    bool stopping_ = false;
    bool watch_cancel_ = true;
};

}  // namespace

ShellOutcome ShellRunner::run_blocking(const ShellRunRequest& request) const {
    const common::CancellationToken& token = request.cancellation;
    if (token.is_cancelled()) return std::unexpected(ShellError::cancelled());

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
        if (token.is_cancelled()) return std::unexpected(ShellError::cancelled());
        const auto& launcher = pool_ ? pool_->launcher() : launcher_;
        auto spawned =
            launcher->spawn(runner::shell_command_spec(kind_, options_.working_directory, env));
        if (!spawned) return std::unexpected(ShellError::from_sandbox(spawned.error()));
        child = std::move(*spawned);
        in = child->take_stdin();
        out_reader = BufferedReader(child->take_stdout());
    }
    // The shell's group is the command's own: it ends when the child is dropped, and what
    // leaves it lives until the session ends.
    if (leftovers_) leftovers_->command_started(child->id());
    BufferedReader err_reader(child->take_stderr());
    const std::string script = runner::prepare_script(kind_, request.script);
    const LiveOutputSink* sink = request.live_output ? request.live_output.get() : nullptr;

    CapturedOutput out_capture(options_.spill_folder);
    CapturedOutput err_capture(options_.spill_folder);
    InputPump in_pump{std::move(in), script};
    OutputPump out_pump{&out_reader,
                        runner::StreamDecoder(out_capture, sink, OutputStream::Stdout)};
    OutputPump err_pump{&err_reader,
                        runner::StreamDecoder(err_capture, sink, OutputStream::Stderr)};
    out_pump.open = out_reader.valid();
    err_pump.open = err_reader.valid();
    if (!warm && kind_ == ShellKind::PowerShell)
        out_pump.handshake = runner::ready_handshake(kind_);
    for (const int fd : {in_pump.in.get(), out_reader.fd(), err_reader.fd()})
        platform::set_nonblocking(fd);
    if (in_pump.open() && in_pump.rest.empty()) in_pump.close();

    const platform::PipeSignalGuard pipe_signal;
    runner::StopFlag cancelled;
    // Destroyed before anything the callback touches.
    common::CancelRegistration registration = token.on_cancel([&cancelled] { cancelled.set(); });

    RunLoop loop(*child, in_pump, out_pump, err_pump, cancelled);
    const std::optional<Clock::time_point> deadline =
        request.timeout_seconds
            ? std::optional(Clock::now() + std::chrono::seconds(std::min<std::uint64_t>(
                                               *request.timeout_seconds, std::uint64_t{1} << 40)))
            : std::nullopt;
    enum class End { Done, Cancelled, TimedOut, StdoutFailed, StderrFailed } end = End::Done;
    for (;;) {
        if (cancelled.is_set()) {
            end = End::Cancelled;
            break;
        }
        if (deadline && Clock::now() >= *deadline) {
            end = End::TimedOut;
            break;
        }
        if (out_pump.error) {
            end = End::StdoutFailed;
            break;
        }
        if (err_pump.error) {
            end = End::StderrFailed;
            break;
        }
        if (loop.pipes_done() && loop.exited()) break;
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now())
                    .count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 1 << 30));
        }
        loop.step(timeout);
    }

    loop.ignore_cancel();
    const auto exit_seen = [&] { return loop.exited(); };
    std::optional<ShellOutcome> outcome;
    switch (end) {
        case End::Done:
            outcome = ShellResult{CapturedOutput(), CapturedOutput(), loop.exit_code(), false,
                                  std::nullopt};
            break;
        case End::Cancelled:
        case End::TimedOut:
            child->terminate(kTerminateGrace);
            loop.run_until([&] { return loop.pipes_done(); }, Clock::now() + 2s);
            loop.stop();
            loop.run_until(exit_seen, Clock::now() + 5s);
            if (end == End::Cancelled) {
                outcome = std::unexpected(ShellError::cancelled());
            } else {
                outcome = ShellResult{CapturedOutput(), CapturedOutput(), -1, true, std::nullopt};
            }
            break;
        case End::StdoutFailed:
            child->kill();
            loop.run_until([&] { return !in_pump.open() && !err_pump.open; }, Clock::now() + 2s);
            loop.stop();
            loop.run_until(exit_seen, Clock::now() + 5s);
            outcome = std::unexpected(*out_pump.error);
            break;
        case End::StderrFailed:
            child->kill();
            loop.stop();
            loop.run_until(exit_seen, Clock::now() + 5s);
            outcome = std::unexpected(*err_pump.error);
            break;
    }
    registration.reset();
    if (*outcome) {
        ShellResult& result = **outcome;
        result.out = std::move(out_capture);
        result.err = std::move(err_capture);
        const auto& launcher = pool_ ? pool_->launcher() : launcher_;
        if (launcher && launcher->sandboxed() && result.exit_code != 0 && !result.timed_out) {
            result.sandbox_note = launcher->explain_refused_write(
                result.err.head() + '\n' + result.out.head(), options_.working_directory);
        }
    }
    return std::move(*outcome);
}

}  // namespace brelk::shell
