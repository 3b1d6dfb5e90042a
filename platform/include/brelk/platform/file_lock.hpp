#pragma once

// Advisory file locks (flock) standing in for exclusive opens and named mutexes.
//
// A FileLock owns an open descriptor that holds LOCK_EX; the lock and the
// descriptor go together when the object is destroyed or `release` is called.
// flock conflicts between separate opens even inside one process, so two
// FileLocks on the same file always exclude each other.
//
//   - `FileLock::lock(path)` waits until the lock is free (blocks the thread: run
//     it on a blocking pool from async code).
//   - `FileLock::try_lock(path)` and `FileLock::open_exclusive(path)` never wait:
//     when another holder has it they fail with ErrorKind::Conflict and
//     kFileInUseMessage. `open_exclusive` is the "open without sharing" of a data
//     file: read it with `read_all`, rewrite it in place with `replace_contents`.
//   - `lock_named(name)` / `try_lock_named(name)` take a lock file named after
//     `name` in the user's private lock folder (`named_lock_dir`): a machine-wide
//     mutex for the current user.
//
//     auto lock = platform::try_lock_named("brelk-code-session-" + uid + "-" + id);
//     if (!lock) return lock.error();   // Conflict while another process holds it

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// The message of a lock or exclusive open that another holder has.
inline constexpr const char* kFileInUseMessage =
    "The process cannot access the file because it is being used by another process.";

class FileLock {
  public:
    // Opens (creating with `mode` when missing) and waits for the exclusive lock.
    static Result<FileLock> lock(const std::filesystem::path& path, mode_t mode = 0600);
    // Opens (creating with `mode` when missing) and takes the lock without waiting.
    static Result<FileLock> try_lock(const std::filesystem::path& path, mode_t mode = 0600);
    // Opens for reading and writing without sharing; creates the file when
    // `create` is true. Links are not followed. A held file is a Conflict.
    static Result<FileLock> open_exclusive(const std::filesystem::path& path, bool create = true,
                                           mode_t mode = 0600);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    bool held() const { return fd_ >= 0; }

    // The whole file read through the locked descriptor.
    Result<std::string> read_all() const;
    // Truncates and rewrites the file through the locked descriptor, then flushes it.
    Status replace_contents(std::string_view bytes) const;
    // Gives the lock back and closes the descriptor (also done by the destructor).
    void release();

  private:
    FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    static Result<FileLock> open_locked(const std::filesystem::path& path, int flags, mode_t mode,
                                        bool wait);

    int fd_ = -1;
    std::filesystem::path path_;
};

// The current user's private folder for named locks: "$XDG_RUNTIME_DIR/brelk-locks"
// when XDG_RUNTIME_DIR is an absolute path, else "/tmp/brelk-<uid>/locks". The
// folders are created 0700 and checked as `ensure_private_dir` does.
Result<std::filesystem::path> named_lock_dir();

// The file name used for a lock name: ASCII letters, digits, '.', '_' and '-'
// are kept, other bytes become "%XX"; long names become their SHA-256.
std::string named_lock_file_name(std::string_view name);

// Waits for / tries the named lock in `named_lock_dir()`.
Result<FileLock> lock_named(std::string_view name);
Result<FileLock> try_lock_named(std::string_view name);
// The same in a given folder (checked as private first).
Result<FileLock> lock_named_in(const std::filesystem::path& dir, std::string_view name);
Result<FileLock> try_lock_named_in(const std::filesystem::path& dir, std::string_view name);

}  // namespace brelk::platform
