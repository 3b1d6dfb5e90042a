#pragma once

// Interface texts of the session view as QString.

#include <QString>
#include <string_view>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

template <std::size_t Arguments>
QString SessionText(tov_keys::Key<Arguments> key) {
    const std::string_view text = TovText::Get(key);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace brelk::desktop
