/*
 * Turns command-line arguments into launch options by searching the list once per option, so the
 * order of the options among themselves does not matter. From() leaves PairedDesktop empty, and
 * the printing operator shows an absent text as nothing.
 */
#include "launch_options.hpp"

#include <algorithm>
#include <ostream>

namespace brelk::desktop {

std::optional<std::string> LaunchOptions::ProjectOf(std::span<const std::string> arguments,
                                                    const std::filesystem::path& cwd) {
    // The value is the next argument, so a flag in last place has none.
    const auto flag = std::ranges::find(arguments, "--project");
    if (flag == arguments.end() || flag + 1 == arguments.end()) return std::nullopt;
    // An absolute value replaces `cwd` in the join, a relative one is added to it. With "/p/r" as
    // `cwd`, "../s/" becomes "/p/s/" and then "/p/s"; a bare "/" has no relative part and stays.
    auto path = (cwd / *(flag + 1)).lexically_normal();
    // "/p/r/" and "/p/r" name one folder: the request carries the form without the separator.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path.string();
}

LaunchOptions LaunchOptions::From(std::span<const std::string> arguments,
                                  const std::filesystem::path& cwd) {
    return {ProjectOf(arguments, cwd),
            std::ranges::find(arguments, "--background") != arguments.end(), std::nullopt};
}

std::ostream& operator<<(std::ostream& out, const LaunchOptions& options) {
    return out << "LaunchOptions { Project = " << options.Project.value_or("")
               << ", Background = " << (options.Background ? "True" : "False")
               << ", PairedDesktop = " << options.PairedDesktop.value_or("") << " }";
}

}  // namespace brelk::desktop
