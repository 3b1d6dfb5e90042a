#pragma once

// The options of one run of the desktop, read from its command line.
//
//     auto options = LaunchOptions::From(arguments, std::filesystem::current_path());
//     if (options.Background) keepHidden();
//
// Options are matched as whole, case-sensitive strings; only the first of each
// counts and anything else is ignored (--endpoint and --state-dir belong to the
// data folder's layout).

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace brelk::desktop {

struct LaunchOptions {
    std::optional<std::string> Project;  // absolute path of the folder after --project
    bool Background = false;             // --background: hidden in the tray, no motion
    // Another build's desktop to start once this one has ended (set by the hand-over).
    std::optional<std::string> PairedDesktop;

    // The absolute, normalised form of the value after the first --project, made
    // against `cwd`; none without one (or when --project comes last).
    static std::optional<std::string> ProjectOf(std::span<const std::string> arguments,
                                                const std::filesystem::path& cwd);
    static LaunchOptions From(std::span<const std::string> arguments,
                              const std::filesystem::path& cwd);

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
    // "LaunchOptions { Project = /p, Background = False, PairedDesktop =  }"
    friend std::ostream& operator<<(std::ostream& out, const LaunchOptions& options);
};

}  // namespace brelk::desktop
