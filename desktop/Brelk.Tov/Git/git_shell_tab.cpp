#include "git_shell_tab.hpp"

namespace brelk::desktop {

GitShellTab::GitShellTab(GitTabViewModel* git, QObject* parent) : ShellTab(git->key(), parent), git_(git) {
    git_->setParent(this);
    setTitle(git_->title());
    connect(git_, &TabViewModel::titleChanged, this, [this] { setTitle(git_->title()); });
    connect(this, &ShellTab::isActiveChanged, git_, [this] { git_->setIsActive(isActive()); });
}

}  // namespace brelk::desktop
