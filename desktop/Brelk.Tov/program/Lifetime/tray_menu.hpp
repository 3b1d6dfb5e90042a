#pragma once

// The tray icon's menu as plain data: the presenter and the notifications edit
// it, a thin adapter mirrors it into the system menu, and tests read it without
// any tray.
//
//     TrayMenu menu;
//     auto open = std::make_shared<TrayCommand>([](const TrayParameter& item) { ... });
//     menu.Insert(0, TrayMenuItem::Action("Show Brelk TOV", open));
//     menu.Changed = [&] { mirror(menu); };     // after every edit
//
// Items are shared, so an item keeps its identity while its header changes.

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::desktop {

// What a menu item hands to its command: the attention item of a notification entry.
using TrayParameter = std::optional<tov::Attention>;
using TrayCommand = std::function<void(const TrayParameter&)>;

struct TrayMenuItem {
    enum class Kind { Action, Separator };

    Kind kind = Kind::Action;
    QString header;
    bool enabled = true;
    std::shared_ptr<const TrayCommand> command;  // none: the item does nothing
    TrayParameter parameter;
    std::vector<std::shared_ptr<TrayMenuItem>> submenu;

    static std::shared_ptr<TrayMenuItem> Action(QString header,
                                                std::shared_ptr<const TrayCommand> command,
                                                TrayParameter parameter = std::nullopt);
    static std::shared_ptr<TrayMenuItem> Header(QString header);  // disabled, without a command
    static std::shared_ptr<TrayMenuItem> Separator();

    bool IsSeparator() const noexcept { return kind == Kind::Separator; }
    // Runs the command with the parameter; a disabled item or one without a command does nothing.
    void Trigger() const;
};

class TrayMenu {
  public:
    using Item = std::shared_ptr<TrayMenuItem>;

    const std::vector<Item>& Items() const noexcept { return items_; }
    std::size_t Count() const noexcept { return items_.size(); }
    // The item's index, or none when the menu does not hold it.
    std::optional<std::size_t> IndexOf(const Item& item) const;

    // Each edit raises Changed once (an index past the end appends).
    void Insert(std::size_t index, Item item);
    void RemoveAt(std::size_t index);
    void Remove(const Item& item);
    // Sets an item's header and command; nothing is raised when both are as they were.
    void Set(const Item& item, QString header, std::shared_ptr<const TrayCommand> command);

    // How many edits the menu has had: a test's view of what was touched.
    std::size_t Edits() const noexcept { return edits_; }
    // Called after every edit; may be empty.
    std::function<void()> Changed;

  private:
    void Edited();

    std::vector<Item> items_;
    std::size_t edits_ = 0;
};

}  // namespace brelk::desktop
