#pragma once

// What every tab that holds an agent session is built with: the project, the shell's send
// and restart of the host link, the shared session indicators, the agent log path, the
// provider settings opener, the flow editor's node catalogue and the subagent browser of a
// session. The shell makes one per tab; session tabs, the Git tab's agent pane and flow tabs
// all make their session view models through CreateSession.
//
//     SessionTabBuilder tabs{.Project = project, .Send = send, .StartHost = restart, .Indicators =
//     &indicators}; auto* session = tabs.CreateSession(id, connectionStatus, {}, parent);
//     FlowTabViewModel flow(path, tabs);

#include <QObject>
#include <QString>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "session_draft_store.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class FlowMetadataRegistry;

struct SessionTabBuilder {
    // Given by the shell.
    std::string Project;
    // Completes on the interface thread; a send that fails outright counts as a reply with
    // the failure's text as its error.
    SendCommand Send;
    std::function<void()> StartHost;
    SessionIndicators* Indicators = nullptr;
    // Set where the shell has them; none gives no log path, no provider page, the default
    // node catalogue and no subagent browser.
    SessionTabViewModel::AgentLogPathFunction AgentLogPath;
    SessionTabViewModel::OpenProvidersAction OpenProviders;
    // The flow editor's node catalogue, for flow tabs; none: FlowMetadataRegistry::Default().
    const FlowMetadataRegistry* Registry = nullptr;
    std::function<SubagentBrowser*(const std::string& sessionId)> SubagentsFor;
    // Where composer drafts are kept across restarts; none keeps none.
    std::shared_ptr<const SessionDraftStore> Drafts;
    // The blocks of a long reply's text as its view shows them, made on the worker that reads its
    // page; none: each reply's view renders its own.
    SessionTabViewModel::ReplyPreparer PrepareReply;

    // A new session view model of the session, with the host's services, the connection
    // status and the decorator of what the user sends (none: sent as typed).
    SessionTabViewModel* CreateSession(const std::string& sessionId,
                                       const QString& connectionStatus,
                                       SessionTabViewModel::PromptDecorator decorate = {},
                                       QObject* parent = nullptr) const;

    // "SessionTabBuilder { Project = /p, Send = SendCommand, ... }": functions and objects by their
    // type.
    friend std::ostream& operator<<(std::ostream& out, const SessionTabBuilder& host);
};

}  // namespace brelk::desktop
