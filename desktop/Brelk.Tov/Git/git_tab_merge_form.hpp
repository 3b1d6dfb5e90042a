#pragma once

// The merge form of the Git tab as its views see it: whether the host's counts back the open
// confirmation, the refusal of the last merge, and the commands that open the form and merge.
// It reads everything from its tab and tells of every change the tab tells of; it holds no
// state of its own.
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

class GitTabMergeForm final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mergeRefusal READ mergeRefusal NOTIFY mergeRefusalChanged FINAL)
    Q_PROPERTY(bool countsConfirmed READ countsConfirmed NOTIFY countsConfirmedChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleMergeFormCommand READ toggleMergeFormCommand
                   CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* confirmMergeCommand READ confirmMergeCommand CONSTANT FINAL)

  public:
    explicit GitTabMergeForm(GitTabViewModel& tab);

    QString mergeRefusal() const;
    bool countsConfirmed() const;
    UiCommand* toggleMergeFormCommand() const;
    UiCommand* confirmMergeCommand() const;

  signals:
    void mergeRefusalChanged();
    void countsConfirmedChanged();

  private:
    GitTabViewModel& tab_;
};

}  // namespace brelk::desktop
