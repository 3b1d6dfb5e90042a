#include "git_tab_commit_box.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabCommitBox::GitTabCommitBox(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::draftCommitTitleChanged, this,
            &GitTabCommitBox::draftCommitTitleChanged);
    connect(&tab, &GitTabViewModel::draftCommitDescriptionChanged, this,
            &GitTabCommitBox::draftCommitDescriptionChanged);
    connect(&tab, &GitTabViewModel::commitRefusalChanged, this,
            &GitTabCommitBox::commitRefusalChanged);
    connect(&tab, &GitTabViewModel::selectedWorktreeChanged, this,
            &GitTabCommitBox::selectedWorktreeChanged);
}

QString GitTabCommitBox::draftCommitTitle() const { return tab_.draftCommitTitle(); }
void GitTabCommitBox::setDraftCommitTitle(const QString& value) { tab_.setDraftCommitTitle(value); }
QString GitTabCommitBox::draftCommitDescription() const { return tab_.draftCommitDescription(); }
void GitTabCommitBox::setDraftCommitDescription(const QString& value) {
    tab_.setDraftCommitDescription(value);
}
QStringList GitTabCommitBox::commitRefusedPaths() const { return tab_.commitRefusedPaths(); }
QString GitTabCommitBox::commitRefusalAdvice() const { return tab_.commitRefusalAdvice(); }
QString GitTabCommitBox::commitRefusal() const { return tab_.commitRefusal(); }
bool GitTabCommitBox::hasCommitRefusal() const { return tab_.hasCommitRefusal(); }
UiCommand* GitTabCommitBox::commitSelectedCommand() const { return tab_.commitSelectedCommand(); }
UiCommand* GitTabCommitBox::pushSelectedCommand() const { return tab_.pushSelectedCommand(); }
UiCommand* GitTabCommitBox::generateCommitMessageCommand() const {
    return tab_.generateCommitMessageCommand();
}
bool GitTabCommitBox::offersPush() const { return tab_.offersPush(); }

}  // namespace brelk::desktop
