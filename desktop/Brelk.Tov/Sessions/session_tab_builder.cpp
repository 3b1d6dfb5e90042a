/*
 * Turns the services held by a builder into a new session view model, and prints a builder as one
 * line of text.
 */
#include "session_tab_builder.hpp"

#include <ostream>

#include "composer_draft_keeper.hpp"

namespace brelk::desktop {

// The result belongs to parent. With a null parent the caller has to take it over, as
// SessionShellTab does by reparenting it.
SessionTabViewModel* SessionTabBuilder::CreateSession(const std::string& sessionId,
                                                      const QString& connectionStatus,
                                                      SessionTabViewModel::PromptDecorator decorate,
                                                      QObject* parent) const {
    auto* session =
        new SessionTabViewModel(Project, sessionId, Send, StartHost, Indicators, parent);
    session->SetAgentLogPath(AgentLogPath);
    session->SetOpenProviders(OpenProviders);
    session->setConnectionStatus(connectionStatus);
    session->SetDecoratePrompt(std::move(decorate));
    session->SetReplyPreparer(PrepareReply);
    // Without a browser function the view model gets null.
    session->SetSubagents(SubagentsFor ? SubagentsFor(sessionId) : nullptr);
    if (Drafts) new ComposerDraftKeeper(*session, Drafts);
    return session;
}

// Only Project and the presence of Registry vary in this text; the other entries are fixed words,
// printed even when the function is empty.
std::ostream& operator<<(std::ostream& out, const SessionTabBuilder& host) {
    return out << "SessionTabBuilder { Project = " << host.Project
               << ", Send = SendCommand, StartHost = Action"
               << ", Indicators = SessionIndicators, AgentLogPath = AgentLogPathFunction"
               << ", OpenProviders = OpenProvidersAction, Registry = "
               << (host.Registry ? "FlowMetadataRegistry" : "") << " }";
}

}  // namespace brelk::desktop
