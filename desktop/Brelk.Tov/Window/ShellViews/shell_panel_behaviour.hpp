#pragma once

// What the shell view does besides binding: the rail width and the compact tab strip for the
// panel's width, the arrow keys of the rail's pane tabs, the scroll positions of the Agents and
// Files panes (kept per pane and put back after a pane or project change), the three callbacks
// the shell calls on the window (unsaved files, opening a folder, the clipboard), and the clicks
// of the rail's rows. The panel's markup holds one and feeds it the shell, itself and its width.
//
//     ShellPanelBehaviour behaviour;
//     behaviour.setShell(&shell);      // hooks the shell: callbacks stored, rail and tree watched
//     behaviour.setWidth(900);         // railWidth 244, compact
//     behaviour.paneKey(Qt::Key_Right) // pane moved, focusPaneTab(pane) emitted, true
//
// Interface thread only.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <vector>

#include "git_tab_view_model.hpp"
#include "hook_rail.hpp"
#include "project_files_view_model.hpp"
#include "rail_view_model.hpp"
#include "routine_rail.hpp"
#include "session_tab_view_model.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

class ShellPanelBehaviour : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        brelk::desktop::ShellViewModel* shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(QQuickItem* panel READ panel WRITE setPanel NOTIFY panelChanged FINAL)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged FINAL)
    Q_PROPERTY(double railWidth READ railWidth NOTIFY railWidthChanged FINAL)
    Q_PROPERTY(bool compact READ compact NOTIFY compactChanged FINAL)
    Q_PROPERTY(brelk::desktop::RailViewModel* rail READ rail NOTIFY shellChanged FINAL)
    Q_PROPERTY(brelk::desktop::ProjectFilesViewModel* files READ files NOTIFY shellChanged FINAL)
    Q_PROPERTY(brelk::desktop::GitTabViewModel* git READ git NOTIFY gitChanged FINAL)
    // The session of the active tab when it is a session tab; null otherwise.
    Q_PROPERTY(brelk::desktop::SessionTabViewModel* activeSession READ activeSession NOTIFY
                   activeSessionChanged FINAL)
    Q_PROPERTY(brelk::desktop::RoutineRail* routines READ routines NOTIFY shellChanged FINAL)
    Q_PROPERTY(brelk::desktop::HookRail* hooks READ hooks NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool sessionsExpanded READ sessionsExpanded WRITE setSessionsExpanded NOTIFY
                   expandedChanged FINAL)
    Q_PROPERTY(bool routinesExpanded READ routinesExpanded WRITE setRoutinesExpanded NOTIFY
                   expandedChanged FINAL)
    Q_PROPERTY(
        bool hooksExpanded READ hooksExpanded WRITE setHooksExpanded NOTIFY expandedChanged FINAL)
    Q_PROPERTY(
        bool flowsExpanded READ flowsExpanded WRITE setFlowsExpanded NOTIFY expandedChanged FINAL)
    Q_PROPERTY(bool restoring READ restoring NOTIFY restoringChanged FINAL)

  public:
    explicit ShellPanelBehaviour(QObject* parent = nullptr);
    ~ShellPanelBehaviour() override;

    ShellViewModel* shell() const { return shell_; }
    void setShell(ShellViewModel* shell);
    QQuickItem* panel() const { return panel_; }
    void setPanel(QQuickItem* panel);
    double width() const { return width_; }
    void setWidth(double width);
    double railWidth() const { return rail_width_; }
    bool compact() const { return compact_; }
    RailViewModel* rail() const;
    ProjectFilesViewModel* files() const;
    // The Git tab's view model when the shell has one, else null.
    GitTabViewModel* git() const;
    SessionTabViewModel* activeSession() const;
    // The shell's routine rail, null without a shell.
    RoutineRail* routines() const;
    // The shell's hook rail, null without a shell.
    HookRail* hooks() const;
    bool sessionsExpanded() const;
    void setSessionsExpanded(bool value);
    bool routinesExpanded() const;
    void setRoutinesExpanded(bool value);
    bool hooksExpanded() const;
    void setHooksExpanded(bool value);
    bool flowsExpanded() const;
    void setFlowsExpanded(bool value);
    bool restoring() const { return restoring_; }

    // A key on the pane tabs: Home, End, Left and Right move the pane and ask for its tab's focus
    // (focusPaneTab); true when the key was used.
    Q_INVOKABLE bool paneKey(int key);
    // The Agents (0) or Files (1) pane scrolled to (x, y); ignored while a restore is pending.
    Q_INVOKABLE void scrolled(int pane, double x, double y);
    // Puts the shown pane's scroll position back once the current change has been processed.
    Q_INVOKABLE void restoreScrollDeferred();
    QPointF Offset(int pane) const { return pane == kFilesPane ? files_offset_ : agents_offset_; }

    // The rows' clicks.
    Q_INVOKABLE void pickFolder();
    Q_INVOKABLE void deleteSession(const QVariant& item);
    Q_INVOKABLE void selectFileNode(brelk::desktop::ProjectFileNodeViewModel* node);
    Q_INVOKABLE void insertFilePath();
    Q_INVOKABLE void selectGitWorktree(QObject* card);
    Q_INVOKABLE void openGitDisk();
    Q_INVOKABLE void wakeSleepingBranch(const QVariant& row);
    // The tab strip's drop: moves `dragged` to where `target` stands.
    Q_INVOKABLE void moveTab(QObject* dragged, QObject* target);

    static constexpr int kAgentsPane = 0;
    static constexpr int kFilesPane = 1;

  signals:
    void shellChanged();
    void panelChanged();
    void widthChanged();
    void railWidthChanged();
    void compactChanged();
    void gitChanged();
    void activeSessionChanged();
    void expandedChanged();
    void restoringChanged();
    // The pane tab to take the keyboard focus (0 Agents, 1 Files, 2 Git).
    void focusPaneTab(int pane);
    // Scroll the pane (0 Agents, 1 Files) to (x, y) after a layout pass.
    void restoreScroll(int pane, double x, double y);

  private:
    void Hook(ShellViewModel* shell);
    void RestoreStep();
    void SetRestoring(bool value);
    // The panel's window, null while the panel is in none.
    QQuickWindow* Window() const;

    QPointer<ShellViewModel> shell_;
    QPointer<QQuickItem> panel_;
    QMetaObject::Connection rail_watch_;
    QMetaObject::Connection files_watch_;
    QMetaObject::Connection git_watch_;
    QMetaObject::Connection session_watch_;
    std::vector<QMetaObject::Connection> section_watches_;
    double width_ = 0;
    double rail_width_ = 288;
    bool compact_ = false;
    bool restoring_ = false;
    QPointF agents_offset_;
    QPointF files_offset_;
};

}  // namespace brelk::desktop
