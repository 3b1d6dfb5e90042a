/*
 * Inspects a session folder before it is used: one function tells whether the folder's archive
 * reference leads to something that exists, the other whether its stored context can be read. Both
 * refuse links before they open a file, and both report the first problem they meet.
 */
#include "brelk/session/archive.hpp"

#include <sys/stat.h>

#include "brelk/platform/file_lock.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/transcript.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::archive {
namespace fs = std::filesystem;

namespace {}  // namespace

Result<bool> archive_reference(const fs::path& dir) {
    const auto file = dir / ".brelk-tov-archive";
    if (session_files::is_reparse_point(file))
        return fail(ErrorKind::Input, "Archive reference is a link: " + file.string());
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    auto text = fsio::read_file(file);
    if (!text) return std::unexpected(text.error());
    const std::string target(text::trim(*text));
    // stat follows links here, unlike the lstat above: what matters is whether the target finally
    // exists.
    struct stat t {};
    if (::stat(target.c_str(), &t) == 0) return true;
    // Only a missing target means false; another failure, such as a denied search permission, is
    // reported as an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(detail::errno_error(errno, target));
}

Status check_context(const fs::path& dir, const fs::path& messages_path) {
    for (const auto& p :
         {dir / "scratch", dir / "scratch" / "messages.json", dir / "session.json"}) {
        if (session_files::is_reparse_point(p)) {
            return fail(ErrorKind::Input,
                        "Каталог или файл контекста является ссылкой: " + p.string());
        }
    }
    const auto settings_path = dir / "session.json";
    // The lock object lives until the function returns, so the settings and the messages are both
    // read while it is held.
    auto file = platform::FileLock::open_exclusive(settings_path, false, 0600);
    if (!file) return std::unexpected(file.error());
    auto info = fsio::stat_fd(file->fd());
    if (!info) return std::unexpected(info.error());
    if (info->size == 0) return fail(ErrorKind::Parse, "Нет метаданных контекста.");
    if (auto s = session_files::read_session_settings(*file, settings_path, false, true); !s) {
        return fail(ErrorKind::Parse, s.error().message);
    }
    if (auto m = transcript::read_message_file(messages_path); !m)
        return fail(ErrorKind::Parse, m.error());
    return {};
}

}  // namespace brelk::session::archive
