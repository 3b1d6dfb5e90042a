#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// A lock shared by every process of the current user under one name: an flock on a file
// in the user's private lock folder. Released on destruction; a holder that dies releases it.
class UserNamedLock {
public:
    // Blocks until the lock is owned. The name must be a plain file name.
    static Result<UserNamedLock> acquire(std::string_view name);

    UserNamedLock(UserNamedLock&& other) noexcept;
    UserNamedLock& operator=(UserNamedLock&& other) noexcept;
    ~UserNamedLock();

private:
    explicit UserNamedLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The user's private lock folder: $XDG_RUNTIME_DIR/brelk-locks, else /tmp/brelk-locks-<uid>;
// created 0700; refused when it is a link, not owned by the user or open to others.
Result<std::filesystem::path> user_lock_dir();

// The numeric id of the current user as text.
std::string current_user_id();

// A file opened for reading and held without sharing (an exclusive flock, not waited for).
// A file held so by another open fails with ErrorKind::Conflict.
class ExclusiveFile {
public:
    static Result<ExclusiveFile> open_read(const std::filesystem::path& path);

    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ~ExclusiveFile();

    bool is_regular() const;
    Result<std::string> read_all() const;

private:
    explicit ExclusiveFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The text given for a file held by another process.
inline constexpr std::string_view sharing_violation_text =
    "The process cannot access the file because it is being used by another process.";

}  // namespace brelk::platform
