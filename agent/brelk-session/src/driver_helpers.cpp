// Small readers shared by session start, the run driver and the ACP server.

#include <charconv>
#include <cstdlib>

#include "brelk/session/agent_loop.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/session_handle.hpp"
#include "brelk/session/skills.hpp"
#include "brelk/session/transcript.hpp"

namespace brelk::session {

// An unset HOME and an empty one both count as no home, so an empty value does not become an empty
// path.
std::optional<std::filesystem::path> paths::home_dir() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

nlohmann::json transcript::user_message_json(std::string_view text) {
    return nlohmann::json{{"role", "user"}, {"content", std::string(text)}};
}

// True at the first line that reads as the prefix, a number of at least 1 and a period. "Subagent
// depth: 2.\r" loses its \r and gives 2, so true; "Subagent depth: 0." is passed over and the scan
// goes on.
bool skills::parse_subagent_depth(std::string_view text) {
    constexpr std::string_view prefix = "Subagent depth: ";
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // 18 is the 16 characters of the prefix, one digit and the period.
        if (line.size() < 18 || !line.starts_with(prefix) || !line.ends_with('.')) continue;
        std::string_view number = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // from_chars takes no plus sign, so one is dropped here; a second one disqualifies the
        // line.
        if (!number.empty() && number.front() == '+') number.remove_prefix(1);
        if (number.empty() || number.front() == '+') continue;
        std::int32_t value = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Text after the digits, or a number too large for 32 bits, skips the line.
        if (ec != std::errc() || ptr != number.data() + number.size()) continue;
        if (value >= 1) return true;
    }
    return false;
}

// A value that is no object, a missing key and a key that is not a string all give nullopt; an
// empty string is still returned.
std::optional<std::string> session_files::read_cache_key(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find("cacheKey");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::pair<std::string, std::uint64_t>> agent_loop::pending_session_notices(
    const NoticeQueue& queue) {
    return notices_since(queue, queue.cursor(), false);
}

}  // namespace brelk::session
