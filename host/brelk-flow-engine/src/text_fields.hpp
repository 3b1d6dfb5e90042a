#pragma once

// Small readers shared by the runtime, web and model-call modules.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/json.hpp"

namespace brelk::flow::detail {

// Every occurrence of `needle` (not empty) replaced by `with`, left to right.
inline std::string replace_all(std::string_view haystack, std::string_view needle,
                               std::string_view with) {
    std::string result;
    std::size_t from = 0;
    while (true) {
        const auto at = haystack.find(needle, from);
        result.append(haystack.substr(
            from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        result.append(with);
        from = at + needle.size();
    }
    return result;
}

// The member as a signed 64-bit integer; nothing when missing, not an integer or too large.
inline std::optional<std::int64_t> int64_member(const nlohmann::json& object,
                                                std::string_view key) {
    const auto* value = common::json::member(object, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

}  // namespace brelk::flow::detail
