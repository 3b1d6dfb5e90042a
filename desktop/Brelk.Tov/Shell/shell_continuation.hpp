#pragma once

// Continuations of the shell's own sources that do nothing once their object is gone.

#include <QObject>
#include <QPointer>
#include <utility>

namespace brelk::desktop {

// `f` wrapped so that it runs only while `owner` lives. Callers run it on the
// owner's thread.
template <class Owner, class F>
auto Guarded(Owner* owner, F f) {
    return [owner = QPointer<Owner>(owner), f = std::move(f)](auto&&... args) mutable {
        if (owner) f(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace brelk::desktop
