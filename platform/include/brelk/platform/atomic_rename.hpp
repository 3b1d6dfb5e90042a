#pragma once

// The rename that replaces a file, retried while it fails: a reader or scanner
// holding the target may make a rename fail for a moment.
//
//     if (auto ok = platform::rename_with_retry(temp, target); !ok) report(ok.error().message);

#include <filesystem>

#include "brelk/common/error.hpp"
#include "brelk/platform/atomic_file.hpp"

namespace brelk::platform {

// Renames `source` over `target`, retrying a failed rename as write_file_atomic
// does (options.rename_attempts, options.retry_delay, options.sleep). The last
// failure is an Io error with the system's text.
Status rename_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                         const AtomicWriteOptions& options = {});

}  // namespace brelk::platform
