#include "brelk/acp/workspace_exclusions.hpp"

#include <sys/stat.h>

#include "brelk/common/text.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::acp::workspace_exclusions {

namespace fs = std::filesystem;

IgnoreStamp stamp(const fs::path& path) {
    IgnoreStamp s;
    s.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
        s.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }
    return s;
}

Fingerprint fingerprint(const fs::path& workspace) {
    Fingerprint fp;
    std::vector<fs::path> dirs;
    fs::path dir = workspace.lexically_normal();
    if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
    while (true) {
        dirs.push_back(dir);
        std::error_code ec;
        const auto git_status = fs::status(dir / ".git", ec);
        if (!ec && (fs::is_directory(git_status) || fs::is_regular_file(git_status))) {
            fp.repository_root = dir;
            break;
        }
        const auto parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    if (!fp.repository_root) return fp;
    for (const auto& d : dirs) fp.stamps.push_back(stamp(d / ".gitignore"));
    std::error_code ec;
    const auto git = *fp.repository_root / ".git";
    if (fs::is_directory(git, ec)) {
        fp.stamps.push_back(stamp(git / "info" / "exclude"));
    } else {
        fp.stamps.push_back(stamp(git));
    }
    return fp;
}

WorkspaceExclusions load(const fs::path& workspace, const ExclusionOptions& options) {
    WorkspaceExclusions ex;
    auto fp = fingerprint(workspace);
    ex.stamps = std::move(fp.stamps);
    if (!fp.repository_root) return ex;
    ex.in_repository = true;

    platform::SpawnOptions spawn;
    spawn.program = options.git_program;
    spawn.arguments = {
        "--no-optional-locks", "ls-files", "--others", "--ignored", "--exclude-standard",
        "--directory",         "-z",       "--",       "."};
    spawn.environment = platform::current_environment();
    spawn.working_directory = workspace.string();
    spawn.in = platform::Stdio::null();
    spawn.err = platform::Stdio::null();
    const auto out =
        platform::run_process(spawn, {}, std::chrono::milliseconds(options.time_limit_ms));
    if (!out || out->timed_out || out->exit_code != 0 || !common::text::is_valid_utf8(out->out))
        return ex;

    std::string_view rest = out->out;
    while (!rest.empty()) {
        const auto z = rest.find('\0');
        const auto piece = rest.substr(0, z);
        rest = z == std::string_view::npos ? std::string_view{} : rest.substr(z + 1);
        if (piece.empty()) continue;
        // Paths on Linux are case-sensitive: keys keep their spelling.
        if (piece.back() == '/') {
            ex.ignored_dirs.emplace(piece.substr(0, piece.size() - 1));
        } else {
            ex.ignored_files.emplace(piece);
        }
    }
    return ex;
}

bool is_ignored(const WorkspaceExclusions& exclusions, std::string_view relative_path) {
    if (exclusions.ignored_files.contains(relative_path)) return true;
    if (exclusions.ignored_dirs.empty()) return false;
    if (exclusions.ignored_dirs.contains(relative_path)) return true;
    for (auto pos = relative_path.rfind('/'); pos != std::string_view::npos && pos > 0;
         pos = relative_path.rfind('/', pos - 1)) {
        if (exclusions.ignored_dirs.contains(relative_path.substr(0, pos))) return true;
    }
    return false;
}

bool fingerprint_matches(const WorkspaceExclusions& exclusions, const fs::path& workspace) {
    const auto fp = fingerprint(workspace);
    if (fp.repository_root.has_value() != exclusions.in_repository) return false;
    return fp.stamps == exclusions.stamps;
}

}  // namespace brelk::acp::workspace_exclusions
