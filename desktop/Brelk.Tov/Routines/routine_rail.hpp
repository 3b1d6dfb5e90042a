#pragma once

// The "Routines" section of the left rail: the selected project's routines (timer and
// after-round triggers, also those made in a flow tab) with a one-line status each, the row of
// the active tab highlighted, and per row open (its chat or its run history), edit, run now,
// pause or enable and delete, plus a new routine.
//
//     RoutineRail rail(navigate, send, showFault, &indicators);
//     rail.Reset("/p");                // a project was selected
//     rail.Apply(view);                // every snapshot of it
//     rail.Highlight(activeKey);       // the row of the shown tab is active
//     rail.toggle()->execute(QVariant::fromValue(row));   // "flow-trigger-toggle"
//
// Rows are value records; between snapshots only Highlight and UpdateIndicator change them, each
// time by replacing a row with a changed copy at its place. Interface thread only.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class RoutineRail;
class SessionIndicators;

// One row of the section. Equality: the routine by value, the rail by identity, the rest by value.
class RoutineRailItem {
    Q_GADGET
    Q_PROPERTY(QString title READ title FINAL)
    Q_PROPERTY(bool isAgent READ isAgent FINAL)
    Q_PROPERTY(QString schedule READ schedule FINAL)
    Q_PROPERTY(QString summary READ summary FINAL)
    Q_PROPERTY(QString tip READ tip FINAL)
    Q_PROPERTY(QString toggleLabel READ toggleLabel FINAL)
    Q_PROPERTY(QString outcome MEMBER Outcome FINAL)
    Q_PROPERTY(bool isActive MEMBER IsActive FINAL)
    Q_PROPERTY(QObject* actions READ actions WRITE setActions FINAL)

  public:
    tov::FlowTriggerView Routine;
    RoutineRail* Actions = nullptr;
    QString Outcome;
    bool IsActive = false;
    bool SessionMissing = false;
    bool ProjectPaused = false;

    // The routine's name, else its flow file's name.
    QString title() const;
    bool isAgent() const { return Routine.target_kind == tov::target_kind::agent; }
    // Paused states first, then the next run or the raw schedule, or the after-round words.
    QString schedule() const;
    // The schedule, and " · " and the outcome when there is one.
    QString summary() const;
    // Title, target and schedule, and the summary, one per line.
    QString tip() const;
    // "Pause" or "Enable".
    QString toggleLabel() const;
    QObject* actions() const;
    // A plain store: the rail whose commands the row's menu runs (anything else is none).
    void setActions(QObject* rail);
    // The tab that opening the row shows: the chat session of an agent routine, else its history.
    TabKey Destination() const;
    // The row belongs to the tab: its destination, or its editor.
    bool Matches(const std::optional<TabKey>& key) const;

    friend bool operator==(const RoutineRailItem&, const RoutineRailItem&) = default;
};

class RoutineRail final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::ListModelBase* items READ items CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* newCommand READ newCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* open READ open CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* edit READ edit CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* runNow READ runNow CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggle READ toggle CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* remove READ remove CONSTANT FINAL)

  public:
    // Opens or shows the tab of the key.
    using Navigate = std::function<void(const TabKey& key, NavigationDone done)>;
    using ShowFault = RailSection::ShowFault;

    RoutineRail(Navigate navigate, SendCommand send, ShowFault showFault,
                const SessionIndicators* indicators, QObject* parent = nullptr);

    ListModelBase* items() { return &items_; }
    const ObservableList<RoutineRailItem>& Items() const noexcept { return items_; }
    UiCommand* newCommand() const { return new_; }
    UiCommand* open() const { return open_; }
    UiCommand* edit() const { return edit_; }
    UiCommand* runNow() const { return run_now_; }
    UiCommand* toggle() const { return toggle_; }
    UiCommand* remove() const { return delete_; }
    const std::string& Project() const noexcept { return section_.Project(); }

    // Another project: no rows, no highlight.
    void Reset(std::string project);
    void Apply(const tov::ProjectView& view);
    void Highlight(const std::optional<TabKey>& key);
    // A session's indicator changed: the row of the agent routine that chats in it follows.
    void UpdateIndicator(const tov::SessionView& session);
    // The listed routine of the id, or null.
    const tov::FlowTriggerView* Find(std::string_view id) const;
    void OnError(const Error& error);

    void NewAsync(NavigationDone done);
    void OpenAsync(const RoutineRailItem& row, NavigationDone done);
    void EditAsync(const RoutineRailItem& row, NavigationDone done);
    void RunNowAsync(const RoutineRailItem& row, NavigationDone done);
    void ToggleAsync(const RoutineRailItem& row, NavigationDone done);
    void DeleteAsync(const RoutineRailItem& row, NavigationDone done);

  private:
    QString LastOutcome(const tov::FlowTriggerView& routine, const tov::SessionView* session,
                        const tov::FlowRunView* run) const;
    bool IsCurrent(const RoutineRailItem& row) const;
    void Request(const RoutineRailItem& row, tov::TovCommand (*build)(const tov::FlowTriggerView&),
                 NavigationDone done);

    Navigate navigate_;
    RailSection section_;
    const SessionIndicators* indicators_;
    ObservableList<RoutineRailItem> items_;
    NavigationCommand<void>* new_;
    NavigationCommand<RoutineRailItem>* open_;
    NavigationCommand<RoutineRailItem>* edit_;
    NavigationCommand<RoutineRailItem>* run_now_;
    NavigationCommand<RoutineRailItem>* toggle_;
    NavigationCommand<RoutineRailItem>* delete_;
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::RoutineRailItem)
