// The flow's own agent session in the flow tab's side pane: found or made on the host
// ("flow-session"), bound to a session view model, kept current from snapshots, cleared for
// a fresh start ("flow-clear-session"), and every message sent from the pane told which flow
// (and node) it is about.

#include "brelk/tov_contracts/verbs.hpp"
#include "flow_tab_view_model.hpp"
#include "session_feed.hpp"

namespace brelk::desktop {

namespace {

void FlowTabAgentCall(const std::function<void()>& done) {
    if (done) done();
}

}  // namespace

std::optional<std::string> FlowTabViewModel::AgentId() const {
    if (!agent_session_ || !agent_session_->State()) return std::nullopt;
    return agent_session_->State()->agent_id;
}

bool FlowTabViewModel::canClearSession() const {
    return !agent_session_ || !agent_session_->canCancel();
}

void FlowTabViewModel::SetConnectionMessage(const QString& message) {
    connection_status_ = message;
    if (agent_session_) agent_session_->setConnectionStatus(message);
}

void FlowTabViewModel::ForgetFeedRevision() {
    if (agent_session_) agent_session_->Feed().ForgetFeedRevision();
}

void FlowTabViewModel::ReadAhead(const std::string& session, std::int32_t count,
                                 std::int64_t revision) {
    if (agent_session_) agent_session_->ReadAhead(session, count, revision);
}

void FlowTabViewModel::EnsureAgentSessionAsync(Done done) {
    // A second call while one runs does not wait for it.
    if (agent_session_ || ensuring_) return FlowTabAgentCall(done);
    ensuring_ = true;
    Send(FlowCommandFor(tov::verbs::flow_session),
         [this, done = std::move(done)](const tov::CommandReply& reply) {
             // A refusal leaves the pane without a session; the next activation asks again.
             if (!reply.id || reply.id->empty()) {
                 ensuring_ = false;
                 return FlowTabAgentCall(done);
             }
             BindAgentSession(*reply.id);
             OpenBoundSession([self = QPointer<FlowTabViewModel>(this), done] {
                 if (self) self->ensuring_ = false;
                 FlowTabAgentCall(done);
             });
         });
}

void FlowTabViewModel::OpenBoundSession(Done done) {
    QPointer<SessionTabViewModel> session = agent_session_;
    if (!session) return FlowTabAgentCall(done);
    // The reply of "open" is not needed: the feed load that follows shows what there is.
    Send(session->Command(tov::verbs::open),
         [session, done = std::move(done)](const tov::CommandReply&) {
             if (!session) return FlowTabAgentCall(done);
             session->Feed().LoadAsync(false, done);
         });
}

void FlowTabViewModel::BindAgentSession(const std::string& sessionId) {
    for (auto& connection : agent_connections_) disconnect(connection);
    agent_connections_.clear();
    // The previous view model is dropped: a view may still show it until the new one is in.
    if (agent_session_) agent_session_->deleteLater();
    auto* session = host_.CreateSession(
        sessionId, connection_status_,
        [self = QPointer<FlowTabViewModel>(this)](
            const std::string& text) -> std::optional<std::string> {
            if (!self) return text;
            return self->DecorateAgentPrompt(text);
        },
        this);
    if (providers_) session->UpdateProviders(*providers_);
    if (session_snapshot_ && session_snapshot_->id == sessionId) session->Apply(*session_snapshot_);
    agent_connections_ = {
        connect(session, &TabViewModel::indicatorChanged, this, &FlowTabViewModel::NotifyIndicator),
        connect(session, &SessionTabViewModel::canCancelChanged, this,
                &FlowTabViewModel::NotifyIndicator),
    };
    agent_session_ = session;
    emit agentSessionChanged();
    NotifyIndicator();
}

void FlowTabViewModel::ApplyAgentSession(const tov::SessionView* session,
                                         const std::optional<tov::ProviderState>& providers) {
    if (providers) providers_ = providers;
    if (session) {
        session_snapshot_ = *session;
        if (!agent_session_ || agent_session_->SessionId() != session->id)
            BindAgentSession(session->id);
        agent_session_->Apply(*session);
    }
    if (providers_ && agent_session_) agent_session_->UpdateProviders(*providers_);
    NotifyIndicator();
}

void FlowTabViewModel::ClearAgentSessionAsync(Done done) {
    ShowFault({});
    Send(FlowCommandFor(tov::verbs::flow_clear_session),
         [this, done = std::move(done)](const tov::CommandReply& reply) {
             if (reply.error) {
                 ShowFault(QString::fromStdString(*reply.error));
                 return FlowTabAgentCall(done);
             }
             if (!reply.id || reply.id->empty()) return FlowTabAgentCall(done);
             const std::string id = *reply.id;
             session_snapshot_.reset();
             if (reply.view)
                 for (const auto& candidate : reply.view->sessions)
                     if (candidate.id == id) {
                         session_snapshot_ = candidate;
                         break;
                     }
             BindAgentSession(id);
             OpenBoundSession(done);
         });
}

std::string FlowTabViewModel::DecorateAgentPrompt(const std::string& text) const {
    std::string prefix;
    if (FlowNodeViewModel* node = canvas_->SelectedNode()) {
        prefix = "[flow: " + relative_path_ + ", node: " + node->Id().toStdString() + " (" +
                 node->TypeId().toStdString() + ")]";
    } else if (agent_session_ && agent_session_->State() && agent_session_->State()->count > 0) {
        return text;
    } else {
        prefix = "[flow: " + relative_path_ + "]";
    }
    // A slash command stays first.
    if (text.starts_with('/')) return text + "\n" + prefix;
    return prefix + "\n" + text;
}

}  // namespace brelk::desktop
