#pragma once

// The shell's C++ types as the Brelk.ShellViews markup names them. The program makes every one
// of them; the views only bind.

#include <QtQml/qqml.h>

#include "git_items.hpp"
#include "git_tab_view_model.hpp"
#include "hook_rail.hpp"
#include "observable_list.hpp"
#include "routine_rail.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop::qml {

// The Git tab's view model and its rows, as the rail's Git pane reads them.
struct ShellGitTabType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabViewModel)
    QML_NAMED_ELEMENT(GitTabViewModel)
    QML_UNCREATABLE("The Git tab makes its view model.")
};

struct ShellGitDiskType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabDisk)
    QML_NAMED_ELEMENT(GitTabDisk)
    QML_UNCREATABLE("The Git tab makes its disk part.")
};

struct ShellGitWorktreeCardType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitWorktreeCardItem)
    QML_NAMED_ELEMENT(GitWorktreeCard)
    QML_UNCREATABLE("The Git tab makes its worktree cards.")
};

struct ShellGitStatusType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabStatus)
    QML_NAMED_ELEMENT(GitTabStatus)
    QML_UNCREATABLE("The Git tab makes its status part.")
};

struct ShellGitSleepingBranchType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitSleepingBranchItem)
    QML_VALUE_TYPE(gitSleepingBranchItem)
    QML_UNCREATABLE("The Git tab makes its sleeping branches.")
};

struct ShellGitCreateFormType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabCreateForm)
    QML_NAMED_ELEMENT(GitTabCreateForm)
    QML_UNCREATABLE("The Git tab makes its creation form.")
};

struct ShellViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ShellViewModel)
    QML_NAMED_ELEMENT(ShellViewModel)
    QML_UNCREATABLE("The program makes the shell.")
};

struct ShellGitBucketsType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabBuckets)
    QML_NAMED_ELEMENT(GitTabBuckets)
    QML_UNCREATABLE("The Git tab makes its worktree lists.")
};

struct RoutineRailType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineRail)
    QML_NAMED_ELEMENT(RoutineRail)
    QML_UNCREATABLE("The shell's routine rail is made beside the shell.")
};

struct HookRailType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HookRail)
    QML_NAMED_ELEMENT(HookRail)
    QML_UNCREATABLE("The shell's hook rail is made beside the shell.")
};

// A row of the routine and hook sections.
struct RoutineRailItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::RoutineRailItem)
    QML_VALUE_TYPE(routineRailItem)
    QML_UNCREATABLE("The routine rail makes its rows.")
};

struct HookRailItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::HookRailItem)
    QML_VALUE_TYPE(hookRailItem)
    QML_UNCREATABLE("The hook rail makes its rows.")
};

// The lists of the routine and hook sections.
struct ShellListType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(ShellList)
    QML_UNCREATABLE("View models make their lists.")
};

}  // namespace brelk::desktop::qml
