#include "git_tab_create_form.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabCreateForm::GitTabCreateForm(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::showCreateFormChanged, this,
            &GitTabCreateForm::showCreateFormChanged);
    connect(&tab, &GitTabViewModel::draftBranchChanged, this,
            &GitTabCreateForm::draftBranchChanged);
    connect(&tab, &GitTabViewModel::startSessionOnCreateChanged, this,
            &GitTabCreateForm::startSessionOnCreateChanged);
    connect(&tab, &GitTabViewModel::localBranchesChanged, this,
            &GitTabCreateForm::localBranchesChanged);
    connect(&tab, &GitTabViewModel::selectedBaseBranchChanged, this,
            &GitTabCreateForm::selectedBaseBranchChanged);
}

bool GitTabCreateForm::showCreateForm() const { return tab_.showCreateForm(); }
void GitTabCreateForm::setShowCreateForm(bool value) { tab_.setShowCreateForm(value); }
QString GitTabCreateForm::draftBranch() const { return tab_.draftBranch(); }
void GitTabCreateForm::setDraftBranch(const QString& value) { tab_.setDraftBranch(value); }
bool GitTabCreateForm::startSessionOnCreate() const { return tab_.startSessionOnCreate(); }
void GitTabCreateForm::setStartSessionOnCreate(bool value) { tab_.setStartSessionOnCreate(value); }
UiCommand* GitTabCreateForm::toggleCreateFormCommand() const {
    return tab_.toggleCreateFormCommand();
}
UiCommand* GitTabCreateForm::createWorktreeCommand() const { return tab_.createWorktreeCommand(); }
QStringList GitTabCreateForm::localBranches() const { return tab_.localBranches(); }
void GitTabCreateForm::setLocalBranches(const QStringList& value) { tab_.setLocalBranches(value); }
QString GitTabCreateForm::selectedBaseBranch() const { return tab_.selectedBaseBranch(); }
void GitTabCreateForm::setSelectedBaseBranch(const QString& value) {
    tab_.setSelectedBaseBranch(value);
}

}  // namespace brelk::desktop
