#pragma once

// Where the host keeps its data and how it names and checks paths there.
//
// The data folder is private to the user (a 0700 folder owned by the user, never
// reached through a link); its sub-folders have fixed names. Paths use '/' as the
// only separator. Identifiers of sessions and records are 32 hexadecimal digits.
//
//     local::DataFolder data{"/opt/brelk/brelk-tov-data", true};
//     auto agent = local::portable_agent_data_dir(data);      // .../agent-data
//     if (auto ok = local::check_not_reparse_point(dir); !ok) return ok.error();
//     bool inside = local::is_path_inside("/work", "/work/a"); // true
//
// Every operation is synchronous, holds no state and may run on any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::tov::local {

// The host's data folder and whether it belongs to the portable layout (the
// folder brelk-tov-data beside the application).
struct DataFolder {
    std::filesystem::path path;
    bool portable = true;
};

// Names of the folders inside the data folder.
inline constexpr const char* kSessionsDirName = "sessions";
inline constexpr const char* kAgentDataDirName = "agent-data";
inline constexpr const char* kTempDirName = "temp";
inline constexpr const char* kMcpDirName = "mcp";
// The environment variable that hands the agent program its data folder.
inline constexpr const char* kAgentDataVariable = "BRELK_TOV_AGENT_DATA";

// "<data folder>/agent-data" in the portable layout, else nothing.
std::optional<std::filesystem::path> portable_agent_data_dir(const DataFolder& data);

// Reads one environment variable; nothing when unset. Injectable for tests.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The folder in which the agent program keeps its session folders: "<agent data>/code"
// in the portable layout, else "$BRELK_CODE_DATA_HOME/code", else
// "$LOCALAPPDATA/brelk/code", else "$USERPROFILE/AppData/Local/brelk/code" (the
// first variable that is set, valid UTF-8 and not empty), else nothing.
std::optional<std::filesystem::path> agent_sessions_root(
    const DataFolder& data, const EnvironmentLookup& environment = process_environment);

// "<data folder>/temp".
std::filesystem::path temp_dir(const std::filesystem::path& data_folder);

// The path with every link resolved (realpath); the system's error text when it
// cannot be resolved (a missing path, say).
Result<std::filesystem::path> final_path(const std::filesystem::path& path);

// The path made absolute against the current folder (kept relative when that
// cannot be read), "." and ".." resolved lexically ("/.." gives "/"), links not
// followed, trailing separators removed.
std::string absolute_path(std::string_view path);

// The text without trailing '/'; a text of only separators, or an empty one,
// comes back unchanged.
std::string trim_path_separators(std::string_view path);

// True when `candidate` lies strictly below `root`: it continues `root` (without
// its trailing separators) with a separator and at least one more byte. Letters
// compare exactly: paths that differ in case are different folders here.
bool is_path_inside(std::string_view root, std::string_view candidate);
// True when the two texts are equal or `candidate` lies inside `root`.
bool is_same_or_inside(std::string_view root, std::string_view candidate);

// The key under which a project or workspace folder is stored and compared: its
// absolute path, letter case kept. Trust entries, policies and the always-allow
// list match a folder exactly, as the file system tells folders apart.
std::string folder_key(std::string_view folder);

// True for exactly 32 hexadecimal digits (either case).
bool is_hex_id(std::string_view text);
// A new identifier: a random version-4 UUID as 32 lower-case hex digits.
std::string new_id();

// The lower-case hexadecimal SHA-256 of `first`, ":" and `second`: the message
// id under which an agent echoes a prompt the host sent (agent session id,
// message key).
std::string join_colon(std::string_view first, std::string_view second);

// True when the path itself (not its target) is a symbolic link; false when it
// cannot be examined.
bool is_reparse_point(const std::filesystem::path& path);

// The message of a link where the data must not be reached through one.
std::string link_refused_message(const std::filesystem::path& path);

// Fails with "TOV state path cannot be a symbolic link or junction: <path>" when
// the path is a symbolic link; succeeds otherwise (also for a missing path).
Status check_not_reparse_point(const std::filesystem::path& path);

// The current user's identity text (the effective user id in decimal).
Result<std::string> current_user_sid();

// Makes a folder the user just created private: owned by the user, mode 0700,
// the folder itself not a link. Errors: "Failed to apply private directory ACL
// (<system text>)." or "Failed to read current user SID." when it belongs to
// someone else.
Status apply_private_acl(const std::filesystem::path& folder);

// Creation time of a running process in milliseconds since 1970-01-01 UTC, read
// from the proc file system; nothing when the process does not exist or has ended.
std::optional<std::int64_t> process_start_time(pid_t pid);

// The folder of the local API sockets named by a bare address:
// "$XDG_RUNTIME_DIR/brelk-tov" when XDG_RUNTIME_DIR is absolute, else
// "brelk-<uid>/tov" in the system's temporary folder.
std::filesystem::path endpoint_dir(const EnvironmentLookup& environment = process_environment);

// The socket path of an endpoint address: an address holding '/' is the path
// itself, a bare name lies in `endpoint_dir()`.
std::filesystem::path endpoint_socket_path(
    std::string_view address, const EnvironmentLookup& environment = process_environment);

// Deletes the leftovers of interrupted atomic writes of `file`: the entries
// ".<name>.<32 hex digits>.tmp" in its folder. Best effort; reports nothing.
void remove_stale_temp_files(const std::filesystem::path& file);

}  // namespace brelk::tov::local
