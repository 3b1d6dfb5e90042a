/*
 * Keeps the tray menu as a list of shared items and reports changes through one path: Insert,
 * RemoveAt and Set finish in Edited, which counts the edit and then calls Changed. Calls that
 * alter nothing return before that point, so a listener that rebuilds a native menu isn't woken
 * for them.
 */
#include "tray_menu.hpp"

#include <algorithm>

namespace brelk::desktop {

std::shared_ptr<TrayMenuItem> TrayMenuItem::Action(QString header,
                                                   std::shared_ptr<const TrayCommand> command,
                                                   TrayParameter parameter) {
    auto item = std::make_shared<TrayMenuItem>();
    item->header = std::move(header);
    item->command = std::move(command);
    item->parameter = std::move(parameter);
    return item;
}

std::shared_ptr<TrayMenuItem> TrayMenuItem::Header(QString header) {
    auto item = std::make_shared<TrayMenuItem>();
    item->header = std::move(header);
    item->enabled = false;
    return item;
}

std::shared_ptr<TrayMenuItem> TrayMenuItem::Separator() {
    auto item = std::make_shared<TrayMenuItem>();
    item->kind = Kind::Separator;
    item->enabled = false;
    return item;
}

void TrayMenuItem::Trigger() const {
    // An empty std::function throws when called, so both the pointer and the function it holds are
    // tested.
    if (enabled && command && *command) (*command)(parameter);
}

std::optional<std::size_t> TrayMenu::IndexOf(const Item& item) const {
    const auto found = std::ranges::find(items_, item);
    if (found == items_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - items_.begin());
}

void TrayMenu::Insert(std::size_t index, Item item) {
    // The index is clamped to the size: with 3 items, index 9 inserts at 3, the end.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())),
                  std::move(item));
    Edited();
}

void TrayMenu::RemoveAt(std::size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    Edited();
}

void TrayMenu::Remove(const Item& item) {
    // Edited runs once, inside RemoveAt; an item the menu doesn't hold raises nothing.
    if (const auto index = IndexOf(item)) RemoveAt(*index);
}

void TrayMenu::Set(const Item& item, QString header, std::shared_ptr<const TrayCommand> command) {
    // Commands are compared by pointer, so a newly made command counts as an edit even if it does
    // the same as the old one.
    if (!item || (item->header == header && item->command == command)) return;
    item->header = std::move(header);
    item->command = std::move(command);
    Edited();
}

void TrayMenu::Edited() {
    ++edits_;
    if (Changed) Changed();
}

}  // namespace brelk::desktop
