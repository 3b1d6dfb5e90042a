#pragma once

// Atomic replacement of a whole file.
//
// The bytes go to a temporary sibling ".<name>.<32 hex>.tmp" in the same folder
// (created new, mode 0600 unless told otherwise), which is written, flushed to
// disk and renamed over the target; then the folder itself is flushed. Readers
// see the old file or the new one, never a mix. A failed rename is retried
// (20 attempts, 25 ms apart by default); the temporary file is removed on every
// failure path.
//
//     auto ok = platform::write_file_atomic(dir / "state.json", text);
//
// The sleep between attempts is injectable so tests need not wait.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::platform {

struct AtomicWriteOptions {
    mode_t mode = 0600;        // of the new file
    int rename_attempts = 20;  // at least 1
    std::chrono::milliseconds retry_delay{25};
    // Waits between rename attempts; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Replaces `path` with `bytes` atomically. Errors carry the system's text after
// "Cannot write <path>: ".
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// The prefix of the temporary siblings of `path` (".<name>."), for sweeping up
// what an interrupted write left behind.
std::string atomic_temp_prefix(const std::filesystem::path& path);

// Reads a whole file. NotFound for a missing file, else Io with the system's text.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace brelk::platform
