/*
 * Works out where the host's folders lie, starting from the path of its executable, and makes the
 * data folder ready for use. resolve_layout fills in the paths; prepare_data_folder then checks
 * them on disk and creates what it needs. Its checks run from the data folder down to its
 * subfolders, and the first failure ends them with a message for the user.
 */
#include "brelk/tov_host/base/layout.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/portable_layout.hpp"

namespace brelk::host::base {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> unusable(const fs::path& data, const std::string& reason) {
    return std::unexpected(
        Error::io("Cannot use portable data directory " + data.string() + ": " + reason));
}

}  // namespace

Result<HostDataLayout> resolve_layout(const fs::path& executable) {
    auto folders = tov::portable_layout::portable_folders(executable);
    if (!folders) return std::unexpected(folders.error());
    HostDataLayout layout;
    layout.executable = executable;
    layout.executable_dir = folders->program_dir;
    layout.bundle_dir = folders->bundle_dir;
    layout.root_dir = folders->data_base;
    layout.data_dir = folders->data_dir;
    layout.sessions_dir = layout.data_dir / tov::local::kSessionsDirName;
    layout.agent_data_dir = layout.data_dir / tov::local::kAgentDataDirName;
    layout.temp_dir = tov::local::temp_dir(layout.data_dir);
    layout.mcp_dir = layout.data_dir / tov::local::kMcpDirName;
    layout.portable = true;
    return layout;
}

// Prefers the name inside the folder and falls back to one beside the folder: for /x/bin and
// "agent" that is /x/bin/agent if it exists, otherwise /x/bin/../agent. The fallback is returned
// without a test that it exists.
fs::path sibling_dir(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
    return folder / ".." / name;
}

fs::path agent_program(const HostDataLayout& layout) {
    return sibling_dir(layout.executable_dir, "agent") / "brelk-code";
}

Status prepare_data_folder(const HostDataLayout& layout) {
    const fs::path& data = layout.data_dir;
    if (auto ok = tov::local::check_not_reparse_point(data); !ok)
        return unusable(data, ok.error().message);
    struct stat st {};
    // An existing folder must already be private, or it is refused; a missing one is created
    // private.
    if (::lstat(data.c_str(), &st) == 0) {
        if (!platform::check_private_dir(data))
            return unusable(data, platform::kNotPrivateDirMessage);
    } else if (auto ok = platform::ensure_private_dir(data); !ok) {
        return unusable(data, ok.error().message);
    }
    for (const fs::path& sub :
         {layout.sessions_dir, layout.agent_data_dir, layout.temp_dir, layout.mcp_dir}) {
        if (auto ok = tov::local::check_not_reparse_point(sub); !ok)
            return unusable(data, ok.error().message);
    }
    if (auto ok = platform::probe_writable(data); !ok) return unusable(data, ok.error().message);
    // An existing entry is accepted here, but EEXIST does not tell what kind it is.
    if (::mkdir(layout.temp_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(ErrorKind::Io,
                    "Cannot create temp directory: " + platform::system_error_text(errno));
    }
    // lstat does not follow links, so a file or a link at the temp path is refused here and a real
    // directory passes.
    if (::lstat(layout.temp_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(ErrorKind::Io,
                    "Cannot create temp directory: " + platform::system_error_text(ENOTDIR));
    }
    return {};
}

}  // namespace brelk::host::base
