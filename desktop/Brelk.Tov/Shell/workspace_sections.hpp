#pragma once

// The open states of the rail's four sections (sessions, routines, hooks, flows), kept in the
// workspace file's record, so that they travel with it: each flag reads and writes the record
// and announces a change.
//
//     WorkspaceSections sections(shell.Workspace());
//     sections.setHooksExpanded(false);   // saved with the workspace file

#include <QObject>

#include "brelk/desktop/workspace_tabs.hpp"

namespace brelk::desktop {

class WorkspaceSections final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sessionsExpanded READ sessionsExpanded WRITE setSessionsExpanded NOTIFY
                   sessionsExpandedChanged FINAL)
    Q_PROPERTY(bool routinesExpanded READ routinesExpanded WRITE setRoutinesExpanded NOTIFY
                   routinesExpandedChanged FINAL)
    Q_PROPERTY(bool hooksExpanded READ hooksExpanded WRITE setHooksExpanded NOTIFY
                   hooksExpandedChanged FINAL)
    Q_PROPERTY(bool flowsExpanded READ flowsExpanded WRITE setFlowsExpanded NOTIFY
                   flowsExpandedChanged FINAL)

  public:
    // `tabs` outlives this object.
    explicit WorkspaceSections(WorkspaceTabs& tabs, QObject* parent = nullptr)
        : QObject(parent), tabs_(tabs) {}

    bool sessionsExpanded() const noexcept { return tabs_.SessionsExpanded; }
    bool routinesExpanded() const noexcept { return tabs_.RoutinesExpanded; }
    bool hooksExpanded() const noexcept { return tabs_.HooksExpanded; }
    bool flowsExpanded() const noexcept { return tabs_.FlowsExpanded; }
    void setSessionsExpanded(bool value) {
        Set(tabs_.SessionsExpanded, value, &WorkspaceSections::sessionsExpandedChanged);
    }
    void setRoutinesExpanded(bool value) {
        Set(tabs_.RoutinesExpanded, value, &WorkspaceSections::routinesExpandedChanged);
    }
    void setHooksExpanded(bool value) {
        Set(tabs_.HooksExpanded, value, &WorkspaceSections::hooksExpandedChanged);
    }
    void setFlowsExpanded(bool value) {
        Set(tabs_.FlowsExpanded, value, &WorkspaceSections::flowsExpandedChanged);
    }

  signals:
    void sessionsExpandedChanged();
    void routinesExpandedChanged();
    void hooksExpandedChanged();
    void flowsExpandedChanged();

  private:
    void Set(bool& flag, bool value, void (WorkspaceSections::*changed)()) {
        if (flag == value) return;
        flag = value;
        emit(this->*changed)();
    }

    WorkspaceTabs& tabs_;
};

}  // namespace brelk::desktop
