/*
 * Loads and saves a day count as JSON under a root folder, taking from the file, and writing to
 * it, only values found in kAllowed.
 */
#include <algorithm>
#include <system_error>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/local_json_context.hpp"

namespace brelk::desktop {

namespace {
constexpr std::string_view kFileName = "retention.json";
}

bool SessionRetention::IsAllowed(std::int32_t days) noexcept {
    return std::ranges::find(kAllowed, days) != std::ranges::end(kAllowed);
}

SessionRetention SessionRetention::Load(const std::filesystem::path& root) {
    const auto path = root / kFileName;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present: it goes on to
    // the read and, when that fails, gives 0 instead of 90.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {90};
    auto read = AtomicJsonFile::TryRead<SessionRetention>(path, LocalJsonContext::Default);
    if (!read || !IsAllowed(read->days)) return {0};
    return *read;
}

Status SessionRetention::Save(const std::filesystem::path& root,
                              const SessionRetention& retention) {
    if (!IsAllowed(retention.days))
        return fail(ErrorKind::Input,
                    "Specified argument was out of the range of valid values. (Parameter 'Days')");
    return AtomicJsonFile::Write(root / kFileName, retention, LocalJsonContext::Default);
}

}  // namespace brelk::desktop
