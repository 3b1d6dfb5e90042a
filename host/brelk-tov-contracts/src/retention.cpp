/*
 * Reads the session retention in days from a small JSON file and gives the caller a usable record
 * in every case instead of an error. load() fetches the text, parse() accepts or rejects its
 * shape, and allowed() then limits the number to a fixed set.
 */
#include "brelk/tov_contracts/retention.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "brelk/platform/atomic_file.hpp"

namespace brelk::tov {
namespace {

constexpr int kMaxDepth = 128;

std::optional<int> read_int32(const nlohmann::json& value) {
    // Unsigned has to be tested first, because is_number_integer() is also true for unsigned
    // values. 3000000000 does not fit an int and gives none.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
        return static_cast<int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(v);
    }
    return std::nullopt;  // null, a fraction, an exponent or another type
}

// The record as the local API's readers take it: an object whose "days" (or
// "Days") is a 32-bit integer, given once, or the array form [days]; a missing
// value reads as 0.
std::optional<SessionRetention> parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    int days_keys = 0;
    bool too_deep = false;
    const nlohmann::json::parser_callback_t count_keys =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
            using Event = nlohmann::json::parse_event_t;
            // The outermost container starts at depth 0, so 128 nested levels pass and the 129th
            // sets the flag.
            if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth)
                too_deep = true;
            // The parsed object keeps one value per key, so repeats must be counted during
            // parsing. {"days":7,"Days":30} counts two and is refused.
            if (event == Event::key && depth == 1 && (value == "days" || value == "Days"))
                ++days_keys;
            return true;
        };
    const auto doc = nlohmann::json::parse(text, count_keys, /*allow_exceptions=*/false);
    if (doc.is_discarded() || too_deep || days_keys > 1) return std::nullopt;

    const nlohmann::json* days = nullptr;
    if (doc.is_object()) {
        if (const auto it = doc.find("days"); it != doc.end()) days = &*it;
        if (const auto it = doc.find("Days"); it != doc.end()) days = &*it;
    } else if (doc.is_array()) {
        if (doc.size() > 1) return std::nullopt;
        if (!doc.empty()) days = &doc[0];
    } else {
        return std::nullopt;
    }
    if (!days) return SessionRetention{};
    const auto value = read_int32(*days);
    if (!value) return std::nullopt;
    return SessionRetention{*value};
}

}  // namespace

bool SessionRetention::allowed(int days) {
    return days == 0 || days == 7 || days == 30 || days == 90 || days == 365;
}

SessionRetention SessionRetention::load(const std::filesystem::path& file) {
    const auto text = platform::read_file(file);
    // A missing file gives the default period, while a file that exists but cannot be read gives
    // 0.
    if (!text) return SessionRetention{text.error().kind == ErrorKind::NotFound ? kDefaultDays : 0};
    const auto record = parse(*text);
    // A well-formed number outside the set, such as 8, is treated like a malformed file.
    if (!record || !allowed(record->days)) return SessionRetention{};
    return *record;
}

}  // namespace brelk::tov
