#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "brelk/common/agent_folders.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/session_handle.hpp"

namespace brelk::session::session_files {

namespace fs = std::filesystem;

namespace {

bool is_hex32(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The last-write time of a regular file that is not a link.
std::optional<std::int64_t> plain_file_mtime(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool is_plain_dir(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

providers::ProviderError input_error(std::string text) {
    return providers::ProviderError::make_invalid_input(std::move(text));
}

}  // namespace

agent_loop::SessionChoice new_session_dir(const fs::path& sessions_root) {
    return agent_loop::SessionChoice{sessions_root / new_session_id(), false};
}

fs::path scratch_dir(const fs::path& session_dir) {
    return common::agent_folders::scratch_of(session_dir);
}

std::expected<agent_loop::SessionChoice, providers::ProviderError> resolve_saved_session(
    const fs::path& sessions_root, const std::optional<std::string>& resume_id,
    bool continue_latest) {
    if (resume_id && continue_latest)
        return std::unexpected(input_error("Choose either --resume or --continue."));
    if (resume_id) {
        if (!is_hex32(*resume_id)) {
            return std::unexpected(
                input_error("--resume requires the 32-character session ID printed on stderr."));
        }
        const fs::path dir = sessions_root / *resume_id;
        if (!plain_file_mtime(messages_json_path(dir))) {
            return std::unexpected(
                input_error("No saved transcript for session " + *resume_id + "."));
        }
        return agent_loop::SessionChoice{dir, true};
    }
    if (!continue_latest) return new_session_dir(sessions_root);

    const auto none = [] { return std::unexpected(input_error("No saved session to continue.")); };
    if (!is_plain_dir(sessions_root)) return none();
    std::error_code ec;
    fs::directory_iterator it(sessions_root, ec);
    if (ec) return none();
    std::vector<std::pair<std::int64_t, fs::path>> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path dir = it->path();
        if (!is_plain_dir(dir) || !is_hex32(dir.filename().string())) continue;
        if (auto when = plain_file_mtime(messages_json_path(dir))) kept.emplace_back(*when, dir);
    }
    if (kept.empty()) return none();
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    return agent_loop::SessionChoice{kept.front().second, true};
}

}  // namespace brelk::session::session_files
