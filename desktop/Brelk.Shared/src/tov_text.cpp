#include "brelk/desktop/tov_text.hpp"

#include <string>

#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::desktop::TovText {

namespace {

std::optional<std::string_view> find(std::string_view key) noexcept {
    return tov::tov_text::table(tov::tov_text::fallback_language, key);
}

}  // namespace

std::string_view detail::English(std::string_view key) noexcept {
    // Key constants are generated from the table's own data, so every one is found.
    return find(key).value_or(key);
}

Result<std::string_view> TryGet(std::string_view key) {
    if (auto text = find(key)) return *text;
    return fail(ErrorKind::NotFound, "Missing TOV string: " + std::string(key));
}

std::span<const std::string_view> Keys() noexcept { return tov_keys::names; }

}  // namespace brelk::desktop::TovText
