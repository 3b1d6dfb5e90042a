#include "brelk/desktop/tov_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ostream>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/portable_layout.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;
namespace local = tov::local;

namespace {

constexpr int kMaxLinkDepth = 40;
constexpr std::string_view kExecutableParameter = " (Parameter 'executablePath')";

std::unexpected<Error> argument_error(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string absolute(const std::string& path) { return platform::full_path(path).string(); }

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The target of the link at `link`, made absolute against the link's folder.
Result<fs::path> link_target(const fs::path& link) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return fail(ErrorKind::Io, platform::system_error_text(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const fs::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
            return platform::full_path(target.is_absolute() ? target : link.parent_path() / target);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string_view to_string(TovMode mode) noexcept {
    switch (mode) {
        case TovMode::Profile:
            return "Profile";
        case TovMode::Isolated:
            return "Isolated";
        case TovMode::Portable:
            break;
    }
    return "Portable";
}

// --- TovPaths ----------------------------------------------------------------

std::optional<std::string> TovPaths::AgentData() const {
    if (Mode == TovMode::Profile) return std::nullopt;
    return (fs::path(Root) / local::kAgentDataDirName).string();
}

std::string TovPaths::TempDirectory() const { return local::temp_dir(Root).string(); }

std::optional<std::string> TovPaths::AgentHome(const local::EnvironmentLookup& environment) const {
    std::optional<std::string> home = non_empty(AgentData());
    if (!home) home = non_empty(environment("BRELK_CODE_DATA_HOME"));
    if (!home && Mode == TovMode::Profile) {
        if (auto data = non_empty(environment("XDG_DATA_HOME"));
            data && fs::path(*data).is_absolute()) {
            home = (fs::path(*data) / "brelk").string();
        } else if (auto user = non_empty(environment("HOME"))) {
            home = (fs::path(*user) / ".local" / "share" / "brelk").string();
        }
    }
    if (!home) return std::nullopt;
    return absolute(*home);
}

std::optional<std::string> TovPaths::AgentSessions(
    const local::EnvironmentLookup& environment) const {
    auto home = AgentHome(environment);
    if (!home) return std::nullopt;
    return (fs::path(*home) / "code").string();
}

Result<TovPaths> TovPaths::FromPortable(std::string_view executable,
                                        std::span<const std::string> arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--state-dir") != arguments.end()) {
        return argument_error(
            "The portable edition stores data beside the application and does not accept "
            "--state-dir.");
    }
    auto layout = PortableTovRoot::Resolve(executable);
    if (!layout) return std::unexpected(layout.error());
    auto address = FlagValue(arguments, "--endpoint");
    if (!address) return std::unexpected(address.error());
    return TovPaths{std::move(layout->DataDirectory), TovMode::Portable, std::move(*address)};
}

Status TovPaths::Prepare(const TovPaths& paths) {
    const fs::path root(paths.Root);
    if (paths.Portable()) {
        const std::array<fs::path, 4> children{
            root / local::kSessionsDirName, fs::path(paths.AgentData().value_or(std::string())),
            fs::path(paths.TempDirectory()), root / local::kMcpDirName};
        if (auto ok = PortableDirectory::Prepare(root, children); !ok) return ok;
        const fs::path temp(paths.TempDirectory());
        if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(ErrorKind::Io,
                        "Cannot create temp directory: " + platform::system_error_text(errno));
        }
        return {};
    }
    if (auto ok = RejectLink(root); !ok) return ok;
    if (auto ok = platform::ensure_private_dir(root); !ok) return ok;
    if (auto ok = RejectLink(root / local::kSessionsDirName); !ok) return ok;
    return RejectLink(paths.TempDirectory());
}

Status TovPaths::RejectLink(const fs::path& path) { return local::check_not_reparse_point(path); }

Result<std::optional<std::string>> TovPaths::FlagValue(std::span<const std::string> arguments,
                                                       std::string_view option) {
    const auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end()) return std::optional<std::string>();
    if (std::next(it) == arguments.end()) return argument_error(std::string(option));
    return std::optional<std::string>(*std::next(it));
}

std::string TovPaths::Binary(std::string_view name) { return std::string(name); }

bool TovPaths::PathComparer(std::string_view a, std::string_view b) noexcept { return a == b; }

std::optional<std::string> TovPaths::ExecutionLog(
    std::string_view session_id, const local::EnvironmentLookup& environment) const {
    if (!local::is_hex_id(session_id)) return std::nullopt;
    auto sessions = AgentSessions(environment);
    if (!sessions) return std::nullopt;
    return (fs::path(*sessions) / common::text::ascii_lower(session_id) / "execution.log").string();
}

std::ostream& operator<<(std::ostream& out, const TovPaths& paths) {
    const auto flag = [](bool value) { return value ? "True" : "False"; };
    const auto text = [](const std::optional<std::string>& value) {
        return value.value_or(std::string());
    };
    return out << "TovPaths { Root = " << paths.Root << ", Mode = " << to_string(paths.Mode)
               << ", Address = " << text(paths.Address) << ", Isolated = " << flag(paths.Isolated())
               << ", Portable = " << flag(paths.Portable())
               << ", AgentData = " << text(paths.AgentData())
               << ", TempDirectory = " << paths.TempDirectory()
               << ", AgentHome = " << text(paths.AgentHome())
               << ", AgentSessions = " << text(paths.AgentSessions()) << " }";
}

std::ostream& operator<<(std::ostream& out, const PortableTovLayout& layout) {
    return out << "PortableTovLayout { BundleDirectory = " << layout.BundleDirectory
               << ", DataDirectory = " << layout.DataDirectory << " }";
}

// --- PortableTovRoot ---------------------------------------------------------

Result<PortableTovLayout> PortableTovRoot::Resolve(std::string_view executable) {
    if (is_blank(executable)) {
        return argument_error("Cannot locate the portable TOV executable." +
                              std::string(kExecutableParameter));
    }
    auto resolved = PhysicalPath::Resolve(executable);
    if (!resolved) return std::unexpected(resolved.error());
    auto folders = tov::portable_layout::portable_folders(*resolved);
    if (!folders)
        return argument_error(folders.error().message + std::string(kExecutableParameter));
    return PortableTovLayout{local::trim_path_separators(folders->bundle_dir.string()),
                             folders->data_dir.string()};
}

fs::path PortableTovRoot::ResolveDataBase(const fs::path& bundle) {
    return tov::portable_layout::portable_data_base(bundle);
}

// --- PortableDirectory -------------------------------------------------------

Status PortableDirectory::Prepare(const fs::path& root, std::span<const fs::path> children) {
    const fs::path full = platform::full_path(root);
    const auto unusable = [&](const Error& e) {
        return argument_error("Cannot use portable data directory " + full.string() + ": " +
                              e.message);
    };
    if (auto ok = RejectLink(full); !ok) return unusable(ok.error());
    if (auto ok = EnsureWindowsPrivacy(full); !ok) return unusable(ok.error());
    for (const fs::path& child : children) {
        if (child.empty()) continue;
        if (auto ok = RejectLink(platform::full_path(child)); !ok) return unusable(ok.error());
    }
    if (auto ok = platform::probe_writable(full); !ok) return unusable(ok.error());
    return {};
}

Status PortableDirectory::RejectLink(const fs::path& folder) {
    return platform::require_plain_dir(platform::full_path(folder));
}

Status PortableDirectory::EnsureWindowsPrivacy(const fs::path& folder) {
    return platform::ensure_private_dir(platform::full_path(folder));
}

// --- PhysicalPath ------------------------------------------------------------

Result<std::string> PhysicalPath::Resolve(std::string_view path, int depth) {
    if (depth > kMaxLinkDepth)
        return fail(ErrorKind::Io, "Too many levels of links: " + std::string(path));
    if (path.empty()) return argument_error("not a rooted path: (Parameter 'path')");
    const fs::path full = platform::full_path(std::string(path));
    if (!full.has_root_directory()) {
        return argument_error("not a rooted path: " + std::string(path) + " (Parameter 'path')");
    }
    fs::path current = full.root_path();
    for (const fs::path& part : full.relative_path()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        auto target = link_target(current);
        if (!target) return std::unexpected(target.error());
        auto resolved = Resolve(target->string(), depth + 1);
        if (!resolved) return resolved;
        current = *resolved;
    }
    return current.string();
}

}  // namespace brelk::desktop
