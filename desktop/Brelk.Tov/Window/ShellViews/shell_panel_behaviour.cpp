/*
 * Joins a shell to the panel item that shows it: it passes on the shell's changes as its own
 * signals, answers the shell's questions with dialogs in the panel's window, and turns clicks and
 * keys into shell calls. `setShell` goes through `Hook`, which cuts the connections to the old
 * shell before making new ones. Shell and panel arrive separately and either may be absent, so
 * getters fall back and actions do nothing. The scroll offsets of the two panes are remembered
 * here and given back one event loop turn after a pane or folder change.
 */
#include "shell_panel_behaviour.hpp"

#include <QMetaMethod>
#include <QQuickWindow>
#include <QTimer>
#include <memory>

#include "clipboard_text.hpp"
#include "delete_session_dialog.hpp"
#include "desktop_file_actions.hpp"
#include "git_shell_tab.hpp"
#include "project_folder_picker.hpp"
#include "session_shell_tab.hpp"
#include "shell_hook_rail.hpp"
#include "shell_panel_rules.hpp"
#include "shell_routine_rail.hpp"
#include "unsaved_changes_dialog.hpp"

namespace brelk::desktop {

namespace {

// The first method of `object` with this name, or an invalid one.
QMetaMethod MethodNamed(const QObject* object, const char* name) {
    // Counts from 0 and so includes inherited methods, base classes first. Names carry no
    // parameters, so of several overloads the first one is returned.
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name) return method;
    }
    return {};
}

// The first item below `root`, depth first, whose object has a method of this name.
QQuickItem* FirstWithMethod(QQuickItem* root, const char* name) {
    // Ends the search quietly when there is no panel. `root` itself is not tested, only what lies
    // below it.
    if (root == nullptr) return nullptr;
    for (QQuickItem* child : root->childItems()) {
        // A child is tested before its own children, so the outermost match in a branch wins.
        if (MethodNamed(child, name).isValid()) return child;
        if (QQuickItem* found = FirstWithMethod(child, name)) return found;
    }
    return nullptr;
}

}  // namespace

ShellPanelBehaviour::ShellPanelBehaviour(QObject* parent) : QObject(parent) {}

// Only the connections are cut. The callbacks left in the shell hold a guarded pointer to this
// object, find it null afterwards and still answer.
ShellPanelBehaviour::~ShellPanelBehaviour() { Hook(nullptr); }

RoutineRail* ShellPanelBehaviour::routines() const {
    return shell_ ? &ShellRoutineRail::Of(*shell_) : nullptr;
}
HookRail* ShellPanelBehaviour::hooks() const {
    return shell_ ? &ShellHookRail::Of(*shell_) : nullptr;
}

// The signals follow `Hook`, so a listener that reads a getter already gets the new shell's state.
// Setting the same shell again does nothing and keeps the connections.
void ShellPanelBehaviour::setShell(ShellViewModel* shell) {
    if (shell == shell_) return;
    Hook(shell);
    emit shellChanged();
    emit gitChanged();
    emit activeSessionChanged();
    emit expandedChanged();
}

void ShellPanelBehaviour::setPanel(QQuickItem* panel) {
    if (panel == panel_) return;
    panel_ = panel;
    emit panelChanged();
}

void ShellPanelBehaviour::Hook(ShellViewModel* shell) {
    // The old shell keeps the callbacks it was given.
    QObject::disconnect(rail_watch_);
    QObject::disconnect(files_watch_);
    QObject::disconnect(git_watch_);
    QObject::disconnect(session_watch_);
    for (const auto& watch : section_watches_) QObject::disconnect(watch);
    section_watches_.clear();
    shell_ = shell;
    // Detaching ends here, with the connections cut and no shell set; the destructor relies on
    // this.
    if (shell == nullptr) return;
    // Four section signals feed one `expandedChanged`, so listeners read all four flags again when
    // one moves.
    for (auto changed :
         {&WorkspaceSections::sessionsExpandedChanged, &WorkspaceSections::routinesExpandedChanged,
          &WorkspaceSections::hooksExpandedChanged, &WorkspaceSections::flowsExpandedChanged})
        section_watches_.push_back(
            connect(shell->workspace(), changed, this, &ShellPanelBehaviour::expandedChanged));

    // The shell stores the callbacks below and may call them after this object is gone, so they
    // hold a guarded pointer instead of `this`.
    QPointer<ShellPanelBehaviour> self(this);
    shell->ConfirmUnsaved = [self](const QStringList& titles,
                                   std::function<void(UnsavedChangesDecision)> answer) {
        QQuickWindow* window = self ? self->Window() : nullptr;
        if (window == nullptr) {
            // Without a window nobody can be asked, but the shell waits for an answer; Cancel is
            // given so that it does not go on as if the user had agreed.
            answer(UnsavedChangesDecision::Cancel);
            return;
        }
        UnsavedChangesDialog::Ask(window, titles, std::move(answer));
    };
    shell->OpenDirectory = [self, owner = QPointer<ShellViewModel>(shell)](const QString& folder,
                                                                           Done done) {
        if (!self || self->Window() == nullptr) {
            if (done) done();
            return;
        }
        auto actions = std::make_shared<DesktopFileActions>(std::make_shared<SystemLauncher>());
        // The callback holds `actions` so that the object lives until the folder has been opened
        // or refused. The shell is held weakly, as it may be gone by then.
        actions->OpenDirectoryAsync(folder.toStdString(), [owner, actions, done](Status opened) {
            // A folder that cannot be opened ("Project folder unavailable.") is said on the rail.
            if (!opened && owner)
                owner->Rail().setFault(QString::fromStdString(opened.error().message));
            if (done) done();
        });
    };
    shell->CopyText = [self](const QString& text, Done done) {
        ClipboardText::Copy(self ? self->Window() : nullptr, text);
        if (done) done();
    };

    rail_watch_ = connect(&shell->Rail(), &RailViewModel::paneModeChanged, this,
                          &ShellPanelBehaviour::restoreScrollDeferred);
    files_watch_ =
        connect(shell->Rail().files(), &ProjectFilesViewModel::rootChanged, this, [this] {
            // Another root means another tree, where the old offset has no meaning: the files pane
            // starts at 0, 0 again. The agents pane keeps its offset.
            files_offset_ = {};
            restoreScrollDeferred();
        });
    git_watch_ =
        connect(shell, &ShellViewModel::gitChanged, this, &ShellPanelBehaviour::gitChanged);
    session_watch_ = connect(shell, &ShellViewModel::activeSessionChanged, this,
                             &ShellPanelBehaviour::activeSessionChanged);
}

QQuickWindow* ShellPanelBehaviour::Window() const { return panel_ ? panel_->window() : nullptr; }

// ---- Width ----

void ShellPanelBehaviour::setWidth(double width) {
    // `widthChanged` goes out before the two derived values are updated, so they have signals of
    // their own for those who depend on them.
    if (width != width_) {
        width_ = width;
        emit widthChanged();
    }
    // Outside the test above, so the first call settles the rail width and the compact flag even
    // when the width equals its initial value. Signals are sent only on a change, which keeps a
    // slow window drag from causing a new layout at each pixel.
    if (const double rail = RailWidthFor(width); rail != rail_width_) {
        rail_width_ = rail;
        emit railWidthChanged();
    }
    if (const bool compact = IsCompactWidth(width); compact != compact_) {
        compact_ = compact;
        emit compactChanged();
    }
}

// ---- Sub-objects ----

SessionTabViewModel* ShellPanelBehaviour::activeSession() const {
    // The shell deals in tabs, the panel in the view model inside one. Null when there is no shell
    // or no active session tab.
    auto* tab = shell_ ? qobject_cast<SessionShellTab*>(shell_->activeSession()) : nullptr;
    return tab ? tab->session() : nullptr;
}

RailViewModel* ShellPanelBehaviour::rail() const { return shell_ ? &shell_->Rail() : nullptr; }

ProjectFilesViewModel* ShellPanelBehaviour::files() const {
    return shell_ ? shell_->Rail().files() : nullptr;
}

GitTabViewModel* ShellPanelBehaviour::git() const {
    auto* tab = shell_ ? qobject_cast<GitShellTab*>(shell_->Git()) : nullptr;
    return tab ? tab->git() : nullptr;
}

bool ShellPanelBehaviour::sessionsExpanded() const {
    // Without a shell a section counts as expanded; the three getters below do the same.
    return !shell_ || shell_->Workspace().SessionsExpanded;
}
bool ShellPanelBehaviour::routinesExpanded() const {
    return !shell_ || shell_->Workspace().RoutinesExpanded;
}
bool ShellPanelBehaviour::hooksExpanded() const {
    return !shell_ || shell_->Workspace().HooksExpanded;
}
bool ShellPanelBehaviour::flowsExpanded() const {
    return !shell_ || shell_->Workspace().FlowsExpanded;
}

// The shell's sections store and announce the flags; `expandedChanged` follows them.
void ShellPanelBehaviour::setSessionsExpanded(bool value) {
    if (shell_) shell_->workspace()->setSessionsExpanded(value);
}
void ShellPanelBehaviour::setRoutinesExpanded(bool value) {
    if (shell_) shell_->workspace()->setRoutinesExpanded(value);
}
void ShellPanelBehaviour::setHooksExpanded(bool value) {
    if (shell_) shell_->workspace()->setHooksExpanded(value);
}
void ShellPanelBehaviour::setFlowsExpanded(bool value) {
    if (shell_) shell_->workspace()->setFlowsExpanded(value);
}

// ---- Pane keys and scroll memory ----

bool ShellPanelBehaviour::paneKey(int key) {
    if (!shell_) return false;
    RailViewModel& rail = shell_->Rail();
    const auto pane = PaneAfterKey(key, rail.paneModeValue());
    // A key that moves to no pane is reported as not handled, so the caller can pass it on.
    if (!pane) return false;
    // The pane changes before focus is asked for, so the focus goes to the tab of the pane now
    // chosen.
    rail.setPaneModeValue(*pane);
    emit focusPaneTab(*pane);
    return true;
}

void ShellPanelBehaviour::scrolled(int pane, double x, double y) {
    // A view that is being shown again can report offsets of its own making. If the files pane was
    // left at y 240 and reports 0 while restoring, storing that would lose the 240.
    if (restoring_) return;
    if (pane == kAgentsPane) agents_offset_ = {x, y};
    if (pane == kFilesPane) files_offset_ = {x, y};
}

void ShellPanelBehaviour::restoreScrollDeferred() {
    SetRestoring(true);
    // Waits for the next event loop turn, so the view can first take in the new pane or tree. The
    // flag is already up, so reports in between are ignored.
    QTimer::singleShot(0, this, &ShellPanelBehaviour::RestoreStep);
}

void ShellPanelBehaviour::RestoreStep() {
    // The pane is looked up now, not when the restore was asked for: after two quick switches the
    // one in front is restored.
    const int pane = shell_ && shell_->Rail().isFilesPane() ? kFilesPane : kAgentsPane;
    const QPointF offset = Offset(pane);
    // Sent while the flag is still up, so the scroll report that a directly connected handler
    // causes is not stored as the user's own.
    emit restoreScroll(pane, offset.x(), offset.y());
    SetRestoring(false);
}

void ShellPanelBehaviour::SetRestoring(bool value) {
    if (value == restoring_) return;
    restoring_ = value;
    emit restoringChanged();
}

// ---- Clicks ----

void ShellPanelBehaviour::pickFolder() {
    QQuickWindow* window = Window();
    if (!shell_ || window == nullptr) return;
    // The picker answers later, when the shell may be gone; the guarded copy then drops the
    // folder.
    QPointer<ShellViewModel> shell = shell_;
    ProjectFolderPicker::Pick(
        window,
        [shell](const QString& folder) {
            if (shell) shell->SelectProject(folder.toStdString());
        },
        QString::fromStdString(shell_->Root()));
}

void ShellPanelBehaviour::deleteSession(const QVariant& item) {
    QQuickWindow* window = Window();
    // The type must match exactly: from anything else `value` would make an empty entry, and the
    // deletion would start for a session that was not clicked.
    if (!shell_ || window == nullptr || item.metaType() != QMetaType::fromType<RailItem>()) return;
    const auto entry = item.value<RailItem>();
    QPointer<QQuickWindow> owner(window);
    shell_->DeleteSessionAsync(shell_->Root(), entry,
                               [owner, entry](std::function<void(int)> answer) {
                                   // The shell asks at a time of its own choosing, so the window
                                   // may have closed since the click. It still gets an answer, 0,
                                   // and no dialog is shown.
                                   if (!owner) {
                                       answer(0);
                                       return;
                                   }
                                   DeleteSessionDialog::Ask(owner, entry,
                                                            [answer](ArchiveDecision decision) {
                                                                answer(static_cast<int>(decision));
                                                            });
                               },
                               {});
}

void ShellPanelBehaviour::selectFileNode(ProjectFileNodeViewModel* node) {
    if (node == nullptr) return;
    node->setIsSelected(true);
    // The node is marked first, then the tree is told, if there is a shell to have one.
    if (auto* tree = files()) tree->SelectNode(node);
}

void ShellPanelBehaviour::insertFilePath() {
    // When no path was inserted the focus stays where it is.
    if (!shell_ || !shell_->insertSelectedFilePath()) return;
    // The caret goes back to the message being written.
    if (QQuickItem* session = FirstWithMethod(panel_, "focusDraft"))
        QMetaObject::invokeMethod(session, "focusDraft");
}

void ShellPanelBehaviour::selectGitWorktree(QObject* card) {
    if (!shell_ || card == nullptr) return;
    // Read by name, so the card can be of whatever class the view uses. An object without a `path`
    // gives an empty text and selects nothing.
    const QString path = card->property("path").toString();
    if (!path.isEmpty()) shell_->selectWorktreeFromRail(path);
}

void ShellPanelBehaviour::openGitDisk() {
    if (shell_) shell_->openGitDiskFromRail();
}

void ShellPanelBehaviour::wakeSleepingBranch(const QVariant& row) {
    GitTabViewModel* tab = git();
    if (!shell_ || tab == nullptr || !row.isValid()) return;
    // The command checks the row itself; here only a missing command or an invalid row is held
    // back.
    if (UiCommand* wake = tab->wakeBranchCommand()) wake->execute(row);
}

void ShellPanelBehaviour::moveTab(QObject* dragged, QObject* target) {
    // A tab dropped on itself is no move.
    if (shell_ && dragged != nullptr && target != nullptr && dragged != target)
        shell_->moveTab(dragged, target);
}

}  // namespace brelk::desktop
