#include "brelk/session/session_files.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "brelk/session/paths.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
namespace fs = std::filesystem;

namespace {

bool is_blank(std::string_view s) {
    for (const char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

}  // namespace

DataPaths DataPaths::from_parts(const fs::path& data_dir, const std::optional<std::string>& sessions_override,
                                const std::optional<std::string>& home_value, const fs::path& current_dir) {
    DataPaths out;
    if (sessions_override && !is_blank(*sessions_override)) {
        out.sessions_root = paths::absolute_lexical(fs::path(*sessions_override));
    } else {
        out.sessions_root = data_dir / "code";
    }
    out.chatgpt_dir = data_dir / "chatgpt";
    out.skills_dir = data_dir / "skills";
    out.agent_skills_dir = data_dir / "agent-skills";
    out.policy_file = data_dir / "policy.json";
    if (home_value && !home_value->empty()) out.home = fs::path(*home_value);
    const auto dir = paths::dir_text(paths::absolute_lexical(current_dir));
    if (!dir.empty()) out.working_dir = fs::path(dir);
    return out;
}

Result<DataPaths> DataPaths::create(const fs::path& data_dir, const std::optional<std::string>& sessions_override) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) return fail(ErrorKind::Io, "Cannot read the current directory: " + ec.message());
    std::optional<std::string> home;
    if (const char* value = std::getenv("HOME")) home = value;
    return from_parts(data_dir, sessions_override, home, cwd);
}

bool is_reparse_point(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode);
}

}  // namespace brelk::session::session_files
