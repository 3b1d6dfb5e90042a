#pragma once

// Small helpers of the shell's own sources: continuations that do nothing once
// their object is gone, and interface texts as QString.

#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

// `f` wrapped so that it runs only while `owner` lives. Callers run it on the
// owner's thread.
template <class Owner, class F>
auto Guarded(Owner* owner, F f) {
    return [owner = QPointer<Owner>(owner), f = std::move(f)](auto&&... args) mutable {
        if (owner) f(std::forward<decltype(args)>(args)...);
    };
}

template <std::size_t Arguments>
QString ShellText(tov_keys::Key<Arguments> key) {
    const std::string_view text = TovText::Get(key);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace brelk::desktop
