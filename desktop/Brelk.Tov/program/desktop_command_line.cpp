#include "desktop_command_line.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "brelk/desktop/desktop_diagnostics.hpp"

namespace brelk::desktop {

namespace {

// The toolkit's options that take the next argument as their value, and those that
// take none; each is accepted with one dash or two.
constexpr std::array<std::string_view, 14> kToolkitWithValue = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title"};
constexpr std::array<std::string_view, 5> kToolkitFlags = {"reverse", "nograb", "dograb", "sync",
                                                           "widgetcount"};
// Toolkit options given with an inline value ("-style=fusion").
constexpr std::array<std::string_view, 4> kToolkitInline = {"qmljsdebugger", "style", "platform",
                                                            "platformtheme"};

bool Contains(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// The option's name without its one or two leading dashes.
std::string_view ToolkitName(std::string_view argument) {
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    return argument;
}

}  // namespace

std::string DesktopCommandLine::UsageText() {
    return "Brelk TOV is the desktop program for TOV sessions, flows, Git, and terminals; it "
           "starts its host "
           "when none runs.\n"
           "\n"
           "Usage:\n"
           "  Brelk.Tov [options]\n"
           "\n"
           "Options:\n"
           "  --project <folder>         Open the project in this folder\n"
           "  --background               Start in the tray without showing a window\n"
           "  --endpoint <address>       Override the Unix socket path of the host\n"
           "  --version                  Show version information\n"
           "  -h, --help                 Show help and usage information\n";
}

std::string DesktopCommandLine::VersionText() {
    return DesktopDiagnostics::AppVersion() + " (portable)";
}

std::optional<EarlyExit> DesktopCommandLine::EarlyExitOf(std::span<const std::string> arguments) {
    if (std::ranges::find(arguments, "--state-dir") != arguments.end()) return std::nullopt;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h" || argument == "-?")
            return EarlyExit{0, UsageText(), {}};
        if (argument == "--version") return EarlyExit{0, VersionText() + "\n", {}};
        if (argument == "--project" || argument == "--endpoint") {
            ++i;  // its value, whatever it looks like
            continue;
        }
        if (argument == "--background" || !argument.starts_with("-") || argument == "-") continue;
        const std::string_view name = ToolkitName(argument);
        if (Contains(kToolkitWithValue, name)) {
            ++i;
            continue;
        }
        if (Contains(kToolkitFlags, name)) continue;
        if (const auto eq = name.find('=');
            eq != std::string_view::npos && Contains(kToolkitInline, name.substr(0, eq)))
            continue;
        return EarlyExit{
            kUnknownOption,
            {},
            "Unrecognized command or argument '" + std::string(argument) + "'.\n\n" + UsageText()};
    }
    return std::nullopt;
}

}  // namespace brelk::desktop
