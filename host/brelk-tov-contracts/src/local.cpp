#include "brelk/tov_contracts/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brelk/common/agent_folders.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::tov::local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

bool is_separator(char c) { return c == '/'; }

// The first value of these variables that is set, valid UTF-8 and not empty.
std::optional<std::string> usable_variable(const EnvironmentLookup& environment, const char* name) {
    auto value = environment(name);
    if (!value || value->empty() || !common::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<fs::path> portable_agent_data_dir(const DataFolder& data) {
    if (!data.portable) return std::nullopt;
    return data.path / kAgentDataDirName;
}

std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> agent_sessions_root(const DataFolder& data,
                                            const EnvironmentLookup& environment) {
    std::optional<std::string> base;
    if (auto portable = portable_agent_data_dir(data)) {
        base = portable->string();
    } else if (auto home = usable_variable(environment, "BRELK_CODE_DATA_HOME")) {
        base = *home;
    } else if (auto local = usable_variable(environment, "LOCALAPPDATA")) {
        base = *local + "/brelk";
    } else if (auto profile = usable_variable(environment, "USERPROFILE")) {
        base = *profile + "/AppData/Local/brelk";
    }
    if (!base) return std::nullopt;
    return common::agent_folders::sessions_root(fs::path(absolute_path(*base)));
}

fs::path temp_dir(const fs::path& data_folder) { return data_folder / kTempDirName; }

Result<fs::path> final_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());
    return resolved;
}

std::string absolute_path(std::string_view path) {
    const fs::path full = platform::full_path(fs::path(std::string(path)));
    return trim_path_separators(common::text::sanitize_utf8(full.string()));
}

std::string trim_path_separators(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    if (end == 0) return std::string(path);
    return std::string(path.substr(0, end));
}

bool is_path_inside(std::string_view root, std::string_view candidate) {
    std::size_t n = root.size();
    while (n > 0 && is_separator(root[n - 1])) --n;
    return candidate.size() > n + 1 && is_separator(candidate[n]) &&
           candidate.substr(0, n) == root.substr(0, n);
}

bool is_same_or_inside(std::string_view root, std::string_view candidate) {
    return root == candidate || is_path_inside(root, candidate);
}

std::string folder_key(std::string_view folder) { return absolute_path(folder); }

bool is_hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string new_id() { return platform::new_uuid_hex(); }

std::string join_colon(std::string_view first, std::string_view second) {
    std::string joined;
    joined.reserve(first.size() + 1 + second.size());
    joined.append(first);
    joined.push_back(':');
    joined.append(second);
    return platform::sha256_hex(joined);
}

bool is_reparse_point(const fs::path& path) {
    const auto link = platform::is_link(path);
    return link && *link;
}

std::string link_refused_message(const fs::path& path) {
    return "TOV state path cannot be a symbolic link or junction: " + path.string();
}

Status check_not_reparse_point(const fs::path& path) {
    if (is_reparse_point(path)) return fail(ErrorKind::Input, link_refused_message(path));
    return {};
}

Result<std::string> current_user_sid() { return platform::current_user_id(); }

Status apply_private_acl(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(ErrorKind::Io, "Failed to apply private directory ACL (" +
                                       platform::system_error_text(errno) + ").");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(ErrorKind::Io, "Failed to apply private directory ACL (" +
                                       platform::system_error_text(errno) + ").");
    }
    if (st.st_uid != ::geteuid()) return fail(ErrorKind::Io, "Failed to read current user SID.");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return fail(ErrorKind::Io, "Failed to apply private directory ACL (" +
                                       platform::system_error_text(errno) + ").");
    }
    return {};
}

std::optional<std::int64_t> process_start_time(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) return std::nullopt;
    // The command name is in parentheses and may hold blanks: fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    fields >> state;
    if (state.empty() || state == "Z" || state == "X") return std::nullopt;
    // Fields 4 to 21 of the file come before the start time (field 22).
    std::string skipped;
    for (int i = 4; i <= 21; ++i) fields >> skipped;
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;

    std::ifstream system_stat("/proc/stat");
    unsigned long long boot_seconds = 0;
    bool found = false;
    for (std::string entry; std::getline(system_stat, entry);) {
        if (entry.starts_with("btime ")) {
            boot_seconds = std::strtoull(entry.c_str() + 6, nullptr, 10);
            found = true;
            break;
        }
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (!found || hz <= 0) return std::nullopt;
    const auto ms = static_cast<std::int64_t>(boot_seconds) * 1000 +
                    static_cast<std::int64_t>(ticks * 1000 / static_cast<unsigned long long>(hz));
    return ms;
}

fs::path endpoint_dir(const EnvironmentLookup& environment) {
    if (auto runtime = environment("XDG_RUNTIME_DIR");
        runtime && fs::path(*runtime).is_absolute()) {
        return fs::path(*runtime) / "brelk-tov";
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / ("brelk-" + platform::current_user_id()) / "tov";
}

fs::path endpoint_socket_path(std::string_view address, const EnvironmentLookup& environment) {
    if (address.find('/') != std::string_view::npos) return fs::path(std::string(address));
    return endpoint_dir(environment) / std::string(address);
}

void remove_stale_temp_files(const fs::path& file) {
    const std::string name = file.filename().string();
    const fs::path parent = file.parent_path();
    if (name.empty() || parent.empty() || !common::text::is_valid_utf8(name)) return;
    const std::string prefix = "." + name + ".";
    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name(entry->d_name);
        if (!common::text::is_valid_utf8(entry_name) || !entry_name.starts_with(prefix) ||
            !entry_name.ends_with(kTempSuffix) ||
            entry_name.size() != prefix.size() + 32 + kTempSuffix.size()) {
            continue;
        }
        if (!is_hex_id(entry_name.substr(prefix.size(), 32))) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace brelk::tov::local
