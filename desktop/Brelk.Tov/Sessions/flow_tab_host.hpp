#pragma once

// What makes every session view model (of a session tab, of the Git tab's agent pane and of
// flow tabs): the project, the shell's send and restart of the host link, the shared session
// indicators, the agent log path and the provider settings opener; CreateSession hands each
// new view model the same ones.
//
//     FlowTabHost host{project, send, restart, &indicators};
//     auto* tab = host.CreateSession(id, connectionStatus, std::nullopt, parent);

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "session_tab_view_model.hpp"

namespace brelk::desktop {

struct FlowTabHost {
    std::string Project;
    SessionSend Send;
    std::function<void()> StartHost;
    SessionIndicators* Indicators = nullptr;
    SessionTabViewModel::AgentLogPathFunction AgentLogPath;
    SessionTabViewModel::OpenProvidersAction OpenProviders;
    // The subagent list of a session; none without one.
    std::function<QObject*(const std::string& sessionId)> Subagents;

    SessionTabViewModel* CreateSession(const std::string& sessionId, const QString& connectionStatus,
                                       SessionTabViewModel::PromptDecorator decorate = {},
                                       QObject* parent = nullptr) const {
        auto* session = new SessionTabViewModel(Project, sessionId, Send, StartHost, Indicators, parent);
        session->SetAgentLogPath(AgentLogPath);
        session->SetOpenProviders(OpenProviders);
        session->setConnectionStatus(connectionStatus);
        session->SetDecoratePrompt(std::move(decorate));
        session->SetSubagents(Subagents ? Subagents(sessionId) : nullptr);
        return session;
    }
};

}  // namespace brelk::desktop
