#pragma once

// The desktop's data folder: where it lies, the paths derived from it, and the
// checks that make it safe before anything touches it. Free of Qt.
//
//     auto paths = TovPaths::FromPortable(exe, args);  // <bundle>/brelk-tov-data
//     if (!paths) return start_up_error(paths.error().message);
//     if (auto ok = TovPaths::Prepare(*paths); !ok) return start_up_error(ok.error().message);
//
// The portable program lies at "<bundle>/desktop/Brelk.Tov"; the data folder is
// "<bundle>/brelk-tov-data" (beside the ".app" folder of an application bundle),
// by the same rule as the host's, so both find one folder. An existing data
// folder must be private (a 0700 folder owned by the user, not a link): it is
// refused, never repaired.

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop {

enum class TovMode {
    Profile = 0,   // a per-user default folder
    Isolated = 1,  // a folder given on the command line
    Portable = 2,  // beside the program
};

// "Profile", "Isolated" or "Portable".
std::string_view to_string(TovMode mode) noexcept;

struct TovPaths {
    std::string Root;  // absolute path of the data folder
    TovMode Mode = TovMode::Portable;
    std::optional<std::string> Address;  // the local API address given with --endpoint

    bool Isolated() const noexcept { return Mode == TovMode::Isolated; }
    bool Portable() const noexcept { return Mode == TovMode::Portable; }
    // Root/agent-data, except in the Profile layout.
    std::optional<std::string> AgentData() const;
    // Root/temp.
    std::string TempDirectory() const;
    // The agent program's data home: AgentData; else $BRELK_CODE_DATA_HOME; in the
    // Profile layout else "brelk" in the user's data folder ($XDG_DATA_HOME, else
    // ~/.local/share). Made absolute; none when empty.
    std::optional<std::string> AgentHome(
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment) const;
    // AgentHome/code.
    std::optional<std::string> AgentSessions(
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment) const;

    // The portable layout of the program at `executable`: "--state-dir" anywhere
    // among the arguments is refused ("The portable edition stores data beside the
    // application and does not accept --state-dir."); Address is the value of
    // "--endpoint".
    static Result<TovPaths> FromPortable(std::string_view executable,
                                         std::span<const std::string> arguments);

    // Makes the folder ready. Portable: the data folder private (created so when
    // missing), its sessions, agent-data, temp and mcp folders not links, a write
    // probe, then temp created. Errors: "Cannot use portable data directory <root>:
    // <reason>". Profile and Isolated: root and its sessions and temp folders not
    // links, root private.
    static Status Prepare(const TovPaths& paths);

    // Fails with "TOV state path cannot be a symbolic link or junction: <path>" when
    // the path is a symbolic link; a missing path passes.
    static Status RejectLink(const std::filesystem::path& path);

    // The argument after the first `option` (exact match); none without the option;
    // an error whose message is the option itself when nothing follows it.
    static Result<std::optional<std::string>> FlagValue(std::span<const std::string> arguments,
                                                        std::string_view option);

    // The file name of a program: the name itself (programs carry no suffix here).
    static std::string Binary(std::string_view name);

    // Whether two paths of the data folder name the same thing: the comparison the
    // host makes of project folders (exact, letter case kept), so desktop and host
    // key a project alike.
    static bool PathComparer(std::string_view a, std::string_view b) noexcept;

    // AgentSessions/<id in lower case>/execution.log for a session id of exactly
    // 32 hexadecimal digits; else none.
    std::optional<std::string> ExecutionLog(
        std::string_view session_id,
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment) const;

    friend bool operator==(const TovPaths&, const TovPaths&) = default;
    // "TovPaths { Root = /b/brelk-tov-data, Mode = Portable, Address = , Isolated = False, ... }"
    friend std::ostream& operator<<(std::ostream& out, const TovPaths& paths);
};

struct PortableTovLayout {
    std::string BundleDirectory;  // the bundle folder, without a trailing separator
    std::string DataDirectory;

    friend bool operator==(const PortableTovLayout&, const PortableTovLayout&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PortableTovLayout& layout);
};

struct PortableTovRoot {
    // The layout of the program at `executable`, links resolved first so that a
    // link to the program finds the real bundle. Errors (Input) name the parameter:
    // "Cannot locate the portable TOV executable. (Parameter 'executablePath')".
    static Result<PortableTovLayout> Resolve(std::string_view executable);
    // The folder that holds the data folder of a bundle (beside an ".app" folder).
    static std::filesystem::path ResolveDataBase(const std::filesystem::path& bundle);
};

struct PortableDirectory {
    // Root not a link and private (created so when missing), each child not a link,
    // a write probe. Every failure: Input "Cannot use portable data directory
    // <root>: <reason>".
    static Status Prepare(const std::filesystem::path& root,
                          std::span<const std::filesystem::path> children);
    // "Expected a directory without a link: <path>." for a link; a missing folder passes.
    static Status RejectLink(const std::filesystem::path& folder);
    // Creates the folder private (0700) when missing; refuses an existing one that
    // is not owned by the user with mode 0700 ("The data directory requires a
    // private inheritable access list for the current user.").
    static Status EnsureWindowsPrivacy(const std::filesystem::path& folder);
};

struct PhysicalPath {
    // The absolute path with every symbolic link on the way replaced by its target.
    // More than 40 nested resolutions: "Too many levels of links: <path>"; a path
    // that cannot be made absolute: "not a rooted path: <path> (Parameter 'path')".
    static Result<std::string> Resolve(std::string_view path, int depth = 0);
};

}  // namespace brelk::desktop
