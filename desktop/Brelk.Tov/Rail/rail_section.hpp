#pragma once

// What the left rail's sections of a project's records share (the "Hooks" and "Routines"
// sections): the shown project and tab, the fault line, the commands of a row and the host
// commands sent for a row's record. A section is a QObject that owns one RailSection and keeps
// its own rows of value records.
//
//     RailSection section_{send, showFault};
//     edit_ = section_.RowCommand(this, &HookRail::EditAsync);
//     section_.Highlight(key, items_, [&](const HookRailItem& row) { return key && *key ==
//     row.Destination(); }); section_.Send(this, ToggleCommand(hook), hook.project,
//     std::move(done));
//
// Interface thread only.

#include <QCollator>
#include <QLocale>
#include <QObject>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "send_command.hpp"

namespace brelk::desktop {

class RailSection {
  public:
    // Shows the text on the rail's fault line; the empty text clears it. `kind`: the kind of the
    // link's error behind a refusal the shell made for want of the host, none for the host's own.
    using ShowFault = std::function<void(const QString& text, std::optional<ErrorKind> kind)>;

    RailSection(SendCommand send, ShowFault showFault);
    // Its row commands hold it: it stays where its section made it.
    RailSection(const RailSection&) = delete;
    RailSection& operator=(const RailSection&) = delete;

    const std::string& Project() const noexcept { return project_; }
    const std::optional<TabKey>& Highlighted() const noexcept { return highlighted_; }
    // Whether a record of `project` belongs to the shown project.
    bool Shows(const std::string& project) const;

    // Another project (or none): no rows, no highlight.
    template <class Item>
    void Reset(std::string project, ObservableList<Item>& rows) {
        project_ = std::move(project);
        highlighted_.reset();
        while (rows.size() > 0) rows.removeLast();
    }

    // The shown tab is `key`: each row `active` accepts is marked, and only the rows whose mark
    // changes are replaced (by a changed copy at their place).
    template <class Item, class Active>
    void Highlight(const std::optional<TabKey>& key, ObservableList<Item>& rows, Active active) {
        highlighted_ = key;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Item& row = rows.at(i);
            const bool marked = active(row);
            if (marked == row.IsActive) continue;
            Item copy = row;
            copy.IsActive = marked;
            rows.replace(i, copy);
        }
    }

    // The error's message on the fault line.
    void OnError(const Error& error) const;
    void Fault(const QString& text, std::optional<ErrorKind> kind = std::nullopt) const;

    // Sends the command of a record of `project`. A send that fails ends `done` with its error;
    // otherwise the reply's error (the empty text clears the line) goes to the fault line while
    // `owner`, the section's QObject, lives and still shows the project (the user may have
    // switched projects while the reply was on its way).
    void Send(QObject* owner, const tov::TovCommand& command, std::string project,
              NavigationDone done) const;

    // A command of the section's rows: runs `action` of `owner` on the row; an error goes to
    // the fault line. The command is a child of `owner`.
    template <class Owner, class Item>
    NavigationCommand<Item>* RowCommand(Owner* owner,
                                        void (Owner::*action)(const Item&, NavigationDone)) const {
        return new NavigationCommand<Item>(
            [owner, action](Item row, NavigationDone done) {
                (owner->*action)(row, std::move(done));
            },
            [this](const Error& error) { OnError(error); }, owner);
    }

  private:
    SendCommand send_;
    ShowFault show_fault_;
    std::string project_;
    std::optional<TabKey> highlighted_;
};

// The rows in the order the sections list them: by title, case-insensitively in the user's
// language, then by `id`, ties in their order.
template <class Item, class Id>
void SortByTitle(std::vector<Item>& rows, Id id) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(rows, [&collator, &id](const Item& a, const Item& b) {
        const int order = collator.compare(a.title(), b.title());
        if (order != 0) return order < 0;
        return id(a) < id(b);
    });
}

}  // namespace brelk::desktop
