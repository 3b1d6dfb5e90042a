#pragma once

// What the Git panel's markup sees of the Git tab (`import Brelk.GitViews`): the tab's view
// model, its worktree cards, commit rows and build-folder options, its lists and commands as
// types, and the width classes of its workspace pane.

#include <QtQml/qqml.h>

#include <QObject>

#include "async_command.hpp"
#include "conflict_file_rows.hpp"
#include "diff_line_totals.hpp"
#include "git_items.hpp"
#include "git_panel_layout.hpp"
#include "git_shell_tab.hpp"
#include "git_tab_agent_pane.hpp"
#include "git_tab_buckets.hpp"
#include "git_tab_commit_box.hpp"
#include "git_tab_create_form.hpp"
#include "git_tab_detail.hpp"
#include "git_tab_disk.hpp"
#include "git_tab_merge_form.hpp"
#include "git_tab_status.hpp"
#include "git_tab_view_model.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "tab_status.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

struct DiffLineTotalsForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::DiffLineTotals)
    QML_VALUE_TYPE(diffLineTotals)
    QML_UNCREATABLE("The Git tab counts its lines.")
};

struct GitDirtyFileItemForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitDirtyFileItem)
    QML_VALUE_TYPE(gitDirtyFileItem)
    QML_UNCREATABLE("The Git tab lists its uncommitted files.")
};

struct GitScratchItemForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitScratchItem)
    QML_VALUE_TYPE(gitScratchItem)
    QML_UNCREATABLE("The Git tab lists the agents' scratch areas.")
};

struct GitCommitGroupItemForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitCommitGroupItem)
    QML_VALUE_TYPE(gitCommitGroupItem)
    QML_UNCREATABLE("The Git tab groups its commits.")
};

struct ConflictFileRowForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ConflictFileRow)
    QML_VALUE_TYPE(conflictFileRow)
    QML_UNCREATABLE("The conflict drawer makes its rows.")
};

struct GitTabViewModelForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabViewModel)
    QML_NAMED_ELEMENT(GitTabViewModel)
    QML_UNCREATABLE("The Git tab makes its view model.")
};

struct GitTabDiskForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabDisk)
    QML_NAMED_ELEMENT(GitTabDisk)
    QML_UNCREATABLE("The Git tab makes its disk part.")
};

struct GitTabStatusForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabStatus)
    QML_NAMED_ELEMENT(GitTabStatus)
    QML_UNCREATABLE("The Git tab makes its status part.")
};

// The fault and the notice every tab carries.
struct GitTabSharedStatusForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabStatus)
    QML_ANONYMOUS
};

struct GitTabCommitBoxForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabCommitBox)
    QML_NAMED_ELEMENT(GitTabCommitBox)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitTabDetailForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabDetail)
    QML_NAMED_ELEMENT(GitTabDetail)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitTabMergeFormForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabMergeForm)
    QML_NAMED_ELEMENT(GitTabMergeForm)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitTabCreateFormForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabCreateForm)
    QML_NAMED_ELEMENT(GitTabCreateForm)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitTabAgentPaneForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabAgentPane)
    QML_NAMED_ELEMENT(GitTabAgentPane)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitTabBucketsForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabBuckets)
    QML_NAMED_ELEMENT(GitTabBuckets)
    QML_UNCREATABLE("The Git tab makes its parts.")
};

struct GitShellTabForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitShellTab)
    QML_NAMED_ELEMENT(GitShellTab)
    QML_UNCREATABLE("The shell makes its Git tab.")
};

struct GitWorktreeCardForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitWorktreeCardItem)
    QML_NAMED_ELEMENT(GitWorktreeCard)
    QML_UNCREATABLE("The Git tab makes its worktree cards.")
};

struct GitCommitEntryForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitCommitEntryItem)
    QML_NAMED_ELEMENT(GitCommitEntry)
    QML_UNCREATABLE("The Git tab makes its commit rows.")
};

struct GitArtifactForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitArtifactOption)
    QML_NAMED_ELEMENT(GitArtifact)
    QML_UNCREATABLE("The Git tab makes its build-folder options.")
};

struct GitCommandForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(GitCommand)
    QML_UNCREATABLE("View models make their commands.")
};

struct GitListForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(GitList)
    QML_UNCREATABLE("View models make their lists.")
};

// The bases, so that the markup tools know their members.
struct GitTabBaseForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_ANONYMOUS
};

struct GitAsyncCommandForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AsyncCommand)
    QML_ANONYMOUS
};

// The classes the panel carries for the width of its workspace pane.
class GitWorkspaceClasses : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double workspaceWidth READ workspaceWidth WRITE setWorkspaceWidth NOTIFY
                   classesChanged FINAL)
    Q_PROPERTY(bool compactWorkspace READ compactWorkspace NOTIFY classesChanged FINAL)
    Q_PROPERTY(bool narrowWorkspace READ narrowWorkspace NOTIFY classesChanged FINAL)

  public:
    using QObject::QObject;

    double workspaceWidth() const noexcept { return width_; }
    void setWorkspaceWidth(double width) {
        if (width == width_) return;
        width_ = width;
        emit classesChanged();
    }
    bool compactWorkspace() const { return WorkspaceWidthClassesFor(width_).Compact; }
    bool narrowWorkspace() const { return WorkspaceWidthClassesFor(width_).Narrow; }

  signals:
    void classesChanged();

  private:
    double width_ = 0;
};

}  // namespace brelk::desktop
