#include "brelk/desktop/atomic_json_file.hpp"

#include <unistd.h>

#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/atomic_rename.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

void AtomicJsonFile::Delete(const fs::path& path) noexcept { ::unlink(path.c_str()); }

Status AtomicJsonFile::WriteCore(const fs::path& path, const Writer& writer) {
    const fs::path full = platform::full_path(path);
    if (auto made = platform::make_private_dirs(full.parent_path()); !made) {
        return fail(made.error().kind,
                    "Cannot write " + full.string() + ": " + made.error().message);
    }
    std::string text;
    if (auto written = writer(text); !written) return written;
    return platform::write_file_atomic(full, text);
}

Status AtomicJsonFile::MoveWithRetry(const fs::path& source, const fs::path& target) {
    return platform::rename_with_retry(source, target);
}

std::optional<std::string> AtomicJsonFile::ReadText(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace brelk::desktop
