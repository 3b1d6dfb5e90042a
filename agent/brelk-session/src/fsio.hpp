#pragma once

// Small file helpers of the session store: private folders, atomic replacement,
// whole-file reads and descriptor ownership.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::session::fsio {

// Owns one file descriptor.
using Fd = platform::UniqueFd;

// Creates a folder and its missing parents with mode 0700; an existing folder is
// accepted as it is.
Status create_private_dirs(const std::filesystem::path& dir);

// Writes all bytes at the current position, retrying short writes.
Status write_all(int fd, std::string_view bytes);

// Reads from the current position to the end.
Result<std::string> read_to_end(int fd);

// Reads the whole file (not following a link in the last component).
Result<std::string> read_file(const std::filesystem::path& path);

// Writes bytes to a temporary file in the same folder, syncs it and renames it over
// the target, retrying a refused rename. The temporary name is the target's name
// with the given suffix. The temporary file is removed on failure. After a crash the
// target is the old or the new content, whole.
Status replace_file(const std::filesystem::path& target, std::string_view bytes,
                    std::string_view temp_suffix);
struct FileInfo {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since 1970-01-01 UTC
    bool is_dir = false;
    bool is_link = false;
    bool is_regular = false;
};

// The same with the content written by `write` into the temporary file's descriptor.
// Gives the attributes of the file written, read from its descriptor once synced (the
// rename changes neither its size nor its modification time), so they describe these
// bytes even when something else takes the target's name right after the rename.
Result<FileInfo> replace_file_with(const std::filesystem::path& target,
                                   const std::function<Status(int fd)>& write,
                                   std::string_view temp_suffix);

// Attributes of the path itself (a link is not followed).
Result<FileInfo> stat_nofollow(const std::filesystem::path& path);
Result<FileInfo> stat_fd(int fd);

// Uppercase hexadecimal SHA-256.
std::string sha256_upper(std::string_view bytes);

// Uppercase hexadecimal text of raw bytes (a platform::Sha256 digest, say).
std::string upper_hex(std::string_view raw);

}  // namespace brelk::session::fsio
