/*
 * Keeps one reply per session folder on disk: save replaces it through a temporary file in the
 * same folder, and take reads it back once and deletes it. An empty folder path makes each call a
 * no-op, and I/O failures are not reported.
 */
#include "brelk/tov_sessions/streamed_reply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "brelk/common/text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::sessions::streamed_reply {
namespace fs = std::filesystem;

namespace {

// Far more than a reply; a larger file is not one of ours.
constexpr std::uintmax_t kMaxBytes = 64 * 1024 * 1024;

fs::path file_of(const fs::path& folder) { return folder / kFileName; }

}  // namespace

void save(const fs::path& session_folder, std::string_view reply) {
    if (session_folder.empty()) return;
    const fs::path target = file_of(session_folder);
    const fs::path temp = session_folder / ("." + std::string(kFileName) + ".tmp");
    platform::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return;
    // Renaming only after a complete write and close keeps a cut-off reply from replacing the
    // earlier one.
    const bool written =
        static_cast<bool>(platform::write_all(fd.get(), reply)) && fd.close_now() == 0;
    std::error_code error;
    if (written) fs::rename(temp, target, error);
    if (!written || error) fs::remove(temp, error);
}

void remove(const fs::path& session_folder) {
    if (session_folder.empty()) return;
    std::error_code error;
    fs::remove(file_of(session_folder), error);
}

std::optional<std::string> take(const fs::path& session_folder) {
    if (session_folder.empty()) return std::nullopt;
    const fs::path path = file_of(session_folder);
    std::error_code error;
    std::optional<std::string> kept;
    // If file_size fails it returns the largest uintmax_t, which the limit also rejects.
    if (!fs::is_symlink(path, error) && fs::is_regular_file(path, error) &&
        fs::file_size(path, error) <= kMaxBytes) {
        if (auto text = platform::read_file(path); text && !common::text::is_blank(*text))
            kept = std::move(*text);
    }
    // The file goes even when it was refused or blank, so it is not offered again.
    fs::remove(path, error);
    return kept;
}

}  // namespace brelk::sessions::streamed_reply
