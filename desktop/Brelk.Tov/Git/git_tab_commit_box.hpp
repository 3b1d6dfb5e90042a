#pragma once

// The commit box of the Git tab as its views see it: the draft title and description of the
// selected worktree's commit, the files a refused commit named with the advice about them, and
// the commit, push and message commands. It reads everything from its tab and tells of every
// change the tab tells of; it holds no state of its own.
//
// Interface thread only; a child of its tab.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "async_command.hpp"
#include "diff_line_totals.hpp"

namespace brelk::desktop {

class GitTabViewModel;

class GitTabCommitBox final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString draftCommitTitle READ draftCommitTitle WRITE setDraftCommitTitle NOTIFY
                   draftCommitTitleChanged FINAL)
    Q_PROPERTY(QString draftCommitDescription READ draftCommitDescription WRITE
                   setDraftCommitDescription NOTIFY draftCommitDescriptionChanged FINAL)
    // A commit the host refused for the files it names: the files, listed under the commit
    // box, and what to do about them; the toast keeps the refusal's first sentence.
    Q_PROPERTY(
        QStringList commitRefusedPaths READ commitRefusedPaths NOTIFY commitRefusalChanged FINAL)
    Q_PROPERTY(
        QString commitRefusalAdvice READ commitRefusalAdvice NOTIFY commitRefusalChanged FINAL)
    Q_PROPERTY(QString commitRefusal READ commitRefusal NOTIFY commitRefusalChanged FINAL)
    Q_PROPERTY(bool hasCommitRefusal READ hasCommitRefusal NOTIFY commitRefusalChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* commitSelectedCommand READ commitSelectedCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* pushSelectedCommand READ pushSelectedCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* generateCommitMessageCommand READ
                   generateCommitMessageCommand CONSTANT FINAL)
    Q_PROPERTY(bool offersPush READ offersPush NOTIFY selectedWorktreeChanged FINAL)

  public:
    explicit GitTabCommitBox(GitTabViewModel& tab);

    QString draftCommitTitle() const;
    void setDraftCommitTitle(const QString& value);
    QString draftCommitDescription() const;
    void setDraftCommitDescription(const QString& value);
    QStringList commitRefusedPaths() const;
    QString commitRefusalAdvice() const;
    QString commitRefusal() const;
    bool hasCommitRefusal() const;
    UiCommand* commitSelectedCommand() const;
    UiCommand* pushSelectedCommand() const;
    UiCommand* generateCommitMessageCommand() const;
    bool offersPush() const;

  signals:
    void draftCommitTitleChanged();
    void draftCommitDescriptionChanged();
    void commitRefusalChanged();
    void selectedWorktreeChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
