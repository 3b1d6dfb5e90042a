#pragma once

// A tab made with a key alone, for tab classes that wrap a view model of their
// own (the wrapped one keeps its title in step).

#include <QObject>

#include "tab_view_model.hpp"

namespace brelk::desktop {

class ShellTab : public brelk::desktop::TabViewModel {
  public:
    explicit ShellTab(TabKey key, QObject* parent = nullptr)
        : TabViewModel(std::move(key), {}, parent) {}

    const TabKey& Key() const noexcept { return key(); }
};

}  // namespace brelk::desktop
