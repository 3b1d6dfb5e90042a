#pragma once

// The desktop's interface texts: the English entries of the host's message
// table, the one table both sides share. The desktop's own labels stay English
// in every interface language; numbers and times follow the chosen culture
// when a text is formatted (TovText::Format, Brelk.Infrastructure).
//
//     TovText::Get(tov_keys::Cancelled)          // "Cancelled"; a misspelt key does not compile
//     TovText::TryGet(key_from_data)             // fails with "Missing TOV string: <key>"

#include <span>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/tov_keys.hpp"

namespace brelk::desktop {

namespace tov_keys = tov::tov_keys;

namespace TovText {

namespace detail {
// The English text of a key the table holds.
std::string_view English(std::string_view key) noexcept;
}  // namespace detail

// The English text of a key constant; placeholders come back as stored.
template <std::size_t Arguments>
std::string_view Get(tov_keys::Key<Arguments> key) noexcept {
    return detail::English(key.name);
}

// The English text of a key read from data (case-sensitive), or a not-found
// error "Missing TOV string: " followed by the key.
Result<std::string_view> TryGet(std::string_view key);

// Every key of the table, in its order.
std::span<const std::string_view> Keys() noexcept;

}  // namespace TovText

}  // namespace brelk::desktop
