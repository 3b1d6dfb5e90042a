#include "git_tab_agent_pane.hpp"

#include "git_tab_view_model.hpp"

namespace brelk::desktop {

GitTabAgentPane::GitTabAgentPane(GitTabViewModel& tab) : QObject(&tab), tab_(tab) {
    connect(&tab, &GitTabViewModel::isAgentPaneOpenChanged, this,
            &GitTabAgentPane::isAgentPaneOpenChanged);
    connect(&tab, &GitTabViewModel::agentSessionChanged, this,
            &GitTabAgentPane::agentSessionChanged);
    connect(&tab, &GitTabViewModel::canClearAgentSessionChanged, this,
            &GitTabAgentPane::canClearAgentSessionChanged);
}

bool GitTabAgentPane::isAgentPaneOpen() const { return tab_.isAgentPaneOpen(); }
void GitTabAgentPane::setIsAgentPaneOpen(bool value) { tab_.setIsAgentPaneOpen(value); }
QObject* GitTabAgentPane::agentSession() const { return tab_.agentSession(); }
void GitTabAgentPane::setAgentSession(QObject* value) { tab_.setAgentSession(value); }
bool GitTabAgentPane::canClearAgentSession() const { return tab_.canClearAgentSession(); }
UiCommand* GitTabAgentPane::toggleAgentPaneCommand() const { return tab_.toggleAgentPaneCommand(); }
UiCommand* GitTabAgentPane::clearAgentSessionCommand() const {
    return tab_.clearAgentSessionCommand();
}
UiCommand* GitTabAgentPane::resolveConflictsWithAgentCommand() const {
    return tab_.resolveConflictsWithAgentCommand();
}
UiCommand* GitTabAgentPane::cleanMergedWithAgentCommand() const {
    return tab_.cleanMergedWithAgentCommand();
}
UiCommand* GitTabAgentPane::closeAgentPaneCommand() const { return tab_.closeAgentPaneCommand(); }

}  // namespace brelk::desktop
