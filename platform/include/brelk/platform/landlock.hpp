#pragma once

#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::platform {

// A failed system call: its name and errno.
struct SystemCallError {
    std::string function;
    int code = 0;
    std::string message() const;
};

// The Landlock ABI version of the running kernel, or the failure of the probe
// (ENOSYS or EOPNOTSUPP when the kernel has no Landlock or it is disabled).
std::expected<int, SystemCallError> landlock_abi_version();

// A Landlock ruleset that restricts writing to the file system: every kind of write,
// creation, removal, rename and truncation is refused outside the given folders (and
// their subtrees) and files. Reading and executing stay allowed everywhere. Where the
// kernel can (Landlock ABI 5), device ioctls are refused on terminals (/dev/tty,
// /dev/console, /dev/ptmx, /dev/pts/*, consoles and serial lines) and on devices outside /dev.
// Pass `fd()` as SpawnOptions::landlock_ruleset; the child applies it before exec, so
// every descendant inherits it.
class LandlockRuleset {
  public:
    static std::expected<LandlockRuleset, SystemCallError> write_guard(
        const std::vector<std::string>& writable_folders,
        const std::vector<std::string>& writable_files);

    int fd() const noexcept { return fd_.get(); }

  private:
    explicit LandlockRuleset(PipeEnd fd) : fd_(std::move(fd)) {}
    PipeEnd fd_;
};

}  // namespace brelk::platform
