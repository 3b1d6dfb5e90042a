#include "git_tab_merge_form.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabMergeForm::GitTabMergeForm(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::mergeRefusalChanged, this,
            &GitTabMergeForm::mergeRefusalChanged);
    connect(&tab, &GitTabViewModel::countsConfirmedChanged, this,
            &GitTabMergeForm::countsConfirmedChanged);
}

QString GitTabMergeForm::mergeRefusal() const { return tab_.mergeRefusal(); }
bool GitTabMergeForm::countsConfirmed() const { return tab_.countsConfirmed(); }
UiCommand* GitTabMergeForm::toggleMergeFormCommand() const { return tab_.toggleMergeFormCommand(); }
UiCommand* GitTabMergeForm::confirmMergeCommand() const { return tab_.confirmMergeCommand(); }

}  // namespace brelk::desktop
