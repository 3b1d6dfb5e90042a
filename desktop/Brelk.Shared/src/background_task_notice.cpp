#include "brelk/desktop/background_task_notice.hpp"

#include <algorithm>

namespace brelk::desktop {
namespace {

constexpr std::string_view kPrefix = "[Brelk Code notification] Background task ";
constexpr std::size_t kIdLength = 32;
constexpr std::string_view kStillGoing = " (";
constexpr std::string_view kCancelled =
    " was cancelled by the user. Do not restart it unless requested.";

bool is_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Everything compared is ASCII, so byte places are the places of the text's
// UTF-16 units up to the end of the id.
bool BackgroundTaskNotice::IsLegacy(std::string_view text) noexcept {
    if (!text.starts_with(kPrefix)) return false;
    const std::size_t id_end = kPrefix.size() + kIdLength;
    if (text.size() <= id_end) return false;
    if (!std::all_of(text.begin() + kPrefix.size(), text.begin() + id_end, is_hex)) return false;
    const std::string_view rest = text.substr(id_end);
    return rest.starts_with(kStillGoing) || rest.starts_with(kCancelled);
}

}  // namespace brelk::desktop
