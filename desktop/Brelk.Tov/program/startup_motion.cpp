/*
 * Asks the desktop through a child process whether animations are wanted. IsAllowed() goes through
 * the runner interface, and SystemProcessRunner collects the program's output until it ends or the
 * token is cancelled.
 */
#include "startup_motion.hpp"

#include <chrono>
#include <thread>

#include "brelk/common/text.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::desktop {

Result<std::string> SystemProcessRunner::Run(std::string_view program,
                                             std::span<const std::string> arguments,
                                             const common::CancellationToken& token) {
    platform::SpawnOptions options;
    options.program = std::string(program);
    options.arguments.assign(arguments.begin(), arguments.end());
    options.environment = platform::current_environment();
    options.in = platform::Stdio::null();
    options.err = platform::Stdio::null();
    auto process = platform::Process::spawn(options);
    if (!process)
        return fail(ErrorKind::NotFound,
                    "command not found or could not be started: " + options.program);
    auto kill = process->kill_handle();
    // Cancelling kills the program, which closes its end of the pipe and so lets the blocking read
    // loop below finish.
    auto registration = token.on_cancel([kill] { kill(); });
    auto out = process->take_stdout();
    std::string text;
    char buffer[4096];
    while (true) {
        auto got = out.read_some(buffer);
        if (!got || *got == 0) break;
        text.append(buffer, *got);
    }
    auto code = process->wait();
    // The hook stays until the program has been waited for, so one that closed its output but runs
    // on can still be ended.
    registration.reset();
    // Checked before the exit result, so a killed program is reported as cancelled and its partial
    // text is dropped.
    if (token.is_cancelled()) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
    if (!code) return std::unexpected(code.error());
    return text;
}

StartupMotion::StartupMotion(std::shared_ptr<IProcessRunner> runner) : runner_(std::move(runner)) {}

bool StartupMotion::IsAllowed(const common::CancellationToken& token) const {
    if (token.is_cancelled()) return false;
    static const std::string arguments[] = {"get", "org.gnome.desktop.interface",
                                            "enable-animations"};
    auto out = runner_->Run("gsettings", arguments, token);
    // Cancellation means no motion; any other failure, such as a missing gsettings, allows it.
    if (!out) return out.error().kind != ErrorKind::Cancelled;
    const auto answer = common::text::trim(*out);
    // Empty or unknown output matches neither word and so allows motion.
    return answer != "false" && answer != "1";
}

}  // namespace brelk::desktop
