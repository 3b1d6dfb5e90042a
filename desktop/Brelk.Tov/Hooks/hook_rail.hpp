#pragma once

// The "Hooks" section of the left rail: the selected project's post-round hooks, each with a
// one-line summary ("filter → target · outcome", or "Paused"), the row of the shown editor tab
// highlighted, and per row edit, pause or enable and delete, plus a new hook.
//
//     HookRail rail(open, send, showFault);
//     rail.Reset("/p");                // a project was selected
//     rail.Apply(view);                // every snapshot of it
//     rail.Highlight(activeKey);       // the row of the shown editor is active
//     rail.toggle()->execute(QVariant::fromValue(row));   // "hook-toggle"
//
// Rows are value records; between snapshots only Highlight changes them, by replacing a row
// with a changed copy at its place. Interface thread only.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "rail_section.hpp"
#include "send_command.hpp"

namespace brelk::desktop {

class HookRail;

// One row of the section. Equality: the hook by value, the rail by identity, the flag by value.
class HookRailItem {
    Q_GADGET
    Q_PROPERTY(QString title READ title FINAL)
    Q_PROPERTY(bool isAgent READ isAgent FINAL)
    Q_PROPERTY(QString summary READ summary FINAL)
    Q_PROPERTY(QString tip READ tip FINAL)
    Q_PROPERTY(QString toggleLabel READ toggleLabel FINAL)
    Q_PROPERTY(bool isActive MEMBER IsActive FINAL)
    Q_PROPERTY(QObject* actions READ actions WRITE setActions FINAL)

  public:
    tov::SessionHookView Hook;
    HookRail* Actions = nullptr;
    bool IsActive = false;

    // The hook's name.
    QString title() const;
    bool isAgent() const { return Hook.target_kind == tov::target_kind::agent; }
    // A flow hook: its flow file's name without folder and extension. An agent hook: its model,
    // and " · " and the effort when the choice has one; "Agent" without a model.
    QString targetSummary() const;
    // The filter and " → ", or empty without a filter.
    QString filterSummary() const;
    // "Passed", "Sent feedback", "Failed", "Cancelled" for the last outcome's words; else empty.
    QString outcomeLabel() const;
    // "Paused" for a disabled hook; else filter, target and, after " · ", the outcome.
    QString summary() const;
    // Name; filter, target and " · max " with the iteration limit; summary; the last error.
    QString tip() const;
    // "Pause" or "Enable".
    QString toggleLabel() const;
    QObject* actions() const;
    // A plain store: the rail whose commands the row's menu runs (anything else is none).
    void setActions(QObject* rail);
    // The row's editor tab.
    TabKey Destination() const { return {"hook-edit", Hook.id}; }

    friend bool operator==(const HookRailItem&, const HookRailItem&) = default;
};

class HookRail final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::ListModelBase* items READ items CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* newCommand READ newCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* edit READ edit CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggle READ toggle CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* remove READ remove CONSTANT FINAL)

  public:
    // Opens or shows the tab of the key.
    using Open = std::function<void(const TabKey& key, NavigationDone done)>;
    using ShowFault = RailSection::ShowFault;

    HookRail(Open open, SendCommand send, ShowFault showFault, QObject* parent = nullptr);

    ListModelBase* items() { return &items_; }
    const ObservableList<HookRailItem>& Items() const noexcept { return items_; }
    UiCommand* newCommand() const { return new_; }
    UiCommand* edit() const { return edit_; }
    UiCommand* toggle() const { return toggle_; }
    UiCommand* remove() const { return delete_; }
    const std::string& Project() const noexcept { return section_.Project(); }

    // Another project (or none): no rows, no highlight.
    void Reset(std::string project);
    void Apply(const tov::ProjectView& view);
    void Highlight(const std::optional<TabKey>& key);
    // The listed hook of the id, or null.
    const tov::SessionHookView* Find(std::string_view id) const;
    void OnError(const Error& error);
    // The row's hook belongs to the project and is still listed.
    bool IsCurrent(const HookRailItem& row) const;

    void NewAsync(NavigationDone done);
    void EditAsync(const HookRailItem& row, NavigationDone done);
    void ToggleAsync(const HookRailItem& row, NavigationDone done);
    void DeleteAsync(const HookRailItem& row, NavigationDone done);

  private:
    void Request(const HookRailItem& row, tov::TovCommand (*build)(const tov::SessionHookView&),
                 NavigationDone done);

    Open open_;
    RailSection section_;
    ObservableList<HookRailItem> items_;
    NavigationCommand<void>* new_;
    NavigationCommand<HookRailItem>* edit_;
    NavigationCommand<HookRailItem>* toggle_;
    NavigationCommand<HookRailItem>* delete_;
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::HookRailItem)
