// Opening queued attachment files without following links.
#include "brelk/tov_sessions/queued_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::sessions::queued_files {
namespace {

// Failures of kind Input carry a text looked up by key, so they stay apart from the system errors
// below, which carry the platform's own wording.
std::unexpected<Error> refused(const char* key) {
    return fail(ErrorKind::Input, tov::tov_text::text(key));
}

// Only ENOENT becomes NotFound; any other errno, such as EACCES, becomes Io.
std::unexpected<Error> system_failure(int error) {
    return fail(error == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                platform::system_error_text(error));
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Exactly 64 hex digits of either case pass. That shape leaves no room for a slash, a dot or a
// NUL, so a reference can only name an entry directly inside the folder.
bool is_reference(std::string_view reference) noexcept {
    if (reference.size() != 64) return false;
    for (const char c : reference)
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<platform::UniqueFd> open(const std::filesystem::path& folder, std::string_view reference) {
    if (!is_reference(reference)) return refused("InvalidAttachmentReference");
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        // errno is copied at once, because any later call could overwrite it. A link or a
        // non-directory in the folder's place is refused as bad input, not reported as an I/O
        // failure.
        const int error = errno;
        return error == ELOOP || error == ENOTDIR ? refused("InvalidFileReference")
                                                  : system_failure(error);
    }
    // openat needs a terminated string, which a string_view does not promise.
    const std::string name(reference);
    // O_NONBLOCK: a FIFO put in place of a file must not hold the turn up.
    platform::UniqueFd file(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        return error == ELOOP ? refused("InvalidFileReference") : system_failure(error);
    }
    // The type is checked on the open descriptor, not on the path, so the file that was checked is
    // the one that is read even if the name is replaced meanwhile. Directories, FIFOs and devices
    // open without error here and are refused by this test.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return system_failure(errno);
    if (!S_ISREG(st.st_mode)) return refused("InvalidFileReference");
    return file;
}

Result<std::string> read(const std::filesystem::path& folder, std::string_view reference) {
    // The descriptor closes when this function returns, after the whole content has been read.
    auto file = open(folder, reference);
    if (!file) return std::unexpected(file.error());
    return platform::pread_all(file->get());
}

}  // namespace brelk::sessions::queued_files
