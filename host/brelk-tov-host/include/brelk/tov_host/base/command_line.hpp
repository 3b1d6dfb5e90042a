#pragma once

// The host's command line: the options it starts with, or the version, the help or an
// argument error it answers without starting. Nothing here needs more than the C++
// runtime, so the program answers these before it loads the host itself.
//
//     auto parsed = base::parse_command_line(args);
//     if (const auto* early = std::get_if<base::EarlyExit>(&parsed)) ...  // print, exit

#include <optional>
#include <span>
#include <string>
#include <variant>

namespace brelk::host::base {

// The parsed command line.
struct HostOptions {
    std::optional<std::string> endpoint;  // as typed; empty is a value

    friend bool operator==(const HostOptions&, const HostOptions&) = default;
};

inline constexpr const char* kWatchdogOption = "--internal-process-group-watchdog";

// "0.1.13+<40-hex commit> (portable)".
std::string version_text();
// The help text, ending with a line break.
std::string usage_text();

// What the command line asks when it does not start the host: texts for standard
// output and standard error and the exit code.
struct EarlyExit {
    int code = 0;
    std::string out;
    std::string err;

    friend bool operator==(const EarlyExit&, const EarlyExit&) = default;
};

// The arguments after the program name: the options to run with, or the early exit.
std::variant<HostOptions, EarlyExit> parse_command_line(std::span<const std::string> args);

// True for the two arguments of the process-group watchdog (the host's own child).
bool is_watchdog_command(std::span<const std::string> args);

}  // namespace brelk::host::base
