#include "brelk/tov_host/base/command_line.hpp"

#include <string_view>
#include <utility>

#include "brelk/build_info.hpp"

namespace brelk::host::base {

namespace {

EarlyExit usage_exit() { return {0, usage_text(), {}}; }
EarlyExit version_exit() { return {0, version_text() + "\n", {}}; }
EarlyExit error_exit(int code, std::string message) {
    return {code, {}, std::move(message) + "\n"};
}

}  // namespace

std::string version_text() {
    return std::string("0.1.13+") + build_info::source_revision + " (portable)";
}

std::string usage_text() {
    return "Brelk TOV Host runs the per-user background runtime for TOV sessions, flows, Git, and "
           "terminals.\n"
           "\n"
           "Usage:\n"
           "  brelk-tov-host [options]\n"
           "\n"
           "Options:\n"
           "  --endpoint <address>       Override the IPC pipe name (Windows) or Unix socket path\n"
           "  --version                  Show version information\n"
           "  -h, --help                 Show help and usage information\n";
}

std::variant<HostOptions, EarlyExit> parse_command_line(std::span<const std::string> args) {
    if (args.size() == 1) {
        if (args[0] == "--version") return version_exit();
        if (args[0] == "-h" || args[0] == "--help" || args[0] == "-?") return usage_exit();
    }
    HostOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string_view name = arg;
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = std::string_view(arg).substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        if (name == "--version") return version_exit();
        if (arg == "-h" || arg == "-?" || name == "--help") return usage_exit();
        if (name == "--state-dir") {
            return error_exit(
                2,
                "The portable edition stores data beside the application and does not "
                "accept --state-dir.");
        }
        if (name == "--endpoint") {
            if (options.endpoint) {
                return error_exit(1, "Option '--endpoint' cannot be specified more than once.");
            }
            if (inline_value) {
                options.endpoint = std::move(*inline_value);
            } else if (i + 1 < args.size()) {
                options.endpoint = args[++i];
            } else {
                return error_exit(1, "Required argument missing for option: '--endpoint'.");
            }
            continue;
        }
        return error_exit(1, "Unrecognized command or argument '" + arg + "'.");
    }
    return options;
}

bool is_watchdog_command(std::span<const std::string> args) {
    return args.size() == 2 && args[0] == kWatchdogOption;
}

}  // namespace brelk::host::base
