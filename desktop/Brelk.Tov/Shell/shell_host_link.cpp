// The shell's host link: watching the project, connection and loss, the status line, stopping,
// the window's focus and visibility, and every command sent.

#include <QTimer>

#include "brelk/desktop/shell_link.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

namespace {

// How long a command may go without its answer before the window says that it waits.
constexpr std::chrono::milliseconds kWaitShownAfter{1000};

}  // namespace

void ShellViewModel::Watch() {
    ++generation_;
    stopping_ = false;
    connected_ = false;
    SetStatus(TovText::Text(tov_keys::ConnectingToHost), false);
    link_.Watch(RoutingRoot());
}

void ShellViewModel::OnConnected() {
    const std::int32_t generation = ++generation_;
    connected_ = true;
    stopping_ = false;
    follow_terminals_ = true;
    SetSnapshot(std::nullopt);
    for (TabViewModel* tab : TabsWith<SettingsTabRole>())
        dynamic_cast<SettingsTabRole*>(tab)->ResetAfterReconnect();
    std::vector<QPointer<TabViewModel>> before;
    for (TabViewModel* tab : TabsWith<SessionTabRole>()) before.emplace_back(tab);
    SetStatus({}, false);
    // What a command failed with while the host was away is no longer true.
    if (SaysNotConnected(rail_->faultKind())) rail_->setFault({});
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        dynamic_cast<SessionTabRole*>(tab)->ForgetFeedRevision();
    for (TabViewModel* tab : TabsWith<FlowTabRole>())
        dynamic_cast<FlowTabRole*>(tab)->ForgetFeedRevision();
    for (TabViewModel* tab : TabsWith<BoardTabRole>())
        dynamic_cast<BoardTabRole*>(tab)->ForgetSeenRevisions();
    if (auto* git = dynamic_cast<GitTabRole*>(git_.data())) git->Reconnected();

    if (Root().empty()) {
        Activate({});
        return;
    }
    Send(tov::TovCommand::For(Root(), tov::verbs::list),
         [this, generation, before](tov::CommandReply reply) {
             if (generation != generation_) return;
             if (reply.error) ReportFault(reply);
             if (reply.view) {
                 Apply(*reply.view);
                 RemoveMissingTabs(before, snapshot_ ? *snapshot_ : *reply.view);
             }
             if (!tabs_.empty())
                 Activate({});
             else
                 New({});
         });
}

void ShellViewModel::OnLost(const std::string& message) {
    if (stopping_ || disposed_) return;
    ++generation_;
    connected_ = false;
    SetStatus(QString::fromStdString(message), true);
}

void ShellViewModel::SetStatus(const QString& message, bool canConnect) {
    can_connect_host_ = canConnect;
    if (message != connection_message_) {
        connection_message_ = message;
        emit connectionMessageChanged();
    }
    emit canStopHostChanged();
    emit canConnectHostChanged();
    if (!connected_) {
        active_rounds_.clear();
        for (TabViewModel* tab : TabsWith<SettingsTabRole>())
            dynamic_cast<SettingsTabRole*>(tab)->UpdateRounds({});
    }
    emit showConnectionBannerChanged();
    emit waitingForHostChanged();
    emit showWorkspaceTrustBannerChanged();
    emit emptyMessageChanged();
    for (TabViewModel* tab : TabsWith<SessionTabRole>())
        dynamic_cast<SessionTabRole*>(tab)->SetConnectionStatus(message);
    for (TabViewModel* tab : TabsWith<FlowTabRole>())
        dynamic_cast<FlowTabRole*>(tab)->SetConnectionMessage(message);
    if (auto* git = dynamic_cast<GitTabRole*>(git_.data())) git->SetConnectionMessage(message);
}

void ShellViewModel::Stop(Done done) {
    stopping_ = true;
    connected_ = false;
    ++generation_;
    CancelActivation();
    SetStatus(TovText::Text(tov_keys::StoppingHost), false);
    link_.Stop(RoutingRoot(), Guarded(this, [this, done = std::move(done)](Status stopped) {
                   // A watch started meanwhile owns the status now.
                   if (stopping_ && !disposed_) {
                       if (stopped)
                           SetStatus(TovText::Text(tov_keys::HostStopped), true);
                       else
                           SetStatus(TovText::Text(tov_keys::HostDisconnectedPrefix) +
                                         QString::fromStdString(stopped.error().message),
                                     true);
                   }
                   if (done) done();
               }));
}

void ShellViewModel::Show(bool visible) {
    window_visible_ = visible;
    if (connected_) Focus(common::CancellationToken(), {});
}

void ShellViewModel::Focus(const common::CancellationToken& token, Done done) {
    auto command = tov::TovCommand::For(RoutingRoot(), tov::verbs::focus);
    command.key = link_.ClientId();
    if (window_visible_ && active_tab_) {
        if (active_tab_->key().Kind == "session")
            command.session = active_tab_->key().Id;
        else if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
            command.flow_path = flow->FlowPath();
    }
    SendAsync(command, token, [done = std::move(done)](const Result<tov::CommandReply>&) {
        if (done) done();
    });
}

void ShellViewModel::SendAsync(const tov::TovCommand& command,
                               const common::CancellationToken& token,
                               std::function<void(Result<tov::CommandReply>)> done) {
    // A message's "send" is the one verb the host takes only once by its key: its caller is told
    // that no reply came (and whether the host may have taken it) instead of getting a reply.
    const bool repeatable = command.action == tov::verbs::send && command.key;
    if (!connected_) {
        if (repeatable) {
            done(std::unexpected(Error::closed(connection_message_.toStdString())));
            return;
        }
        done(tov::CommandReply::failure(connection_message_.toStdString(), ErrorKind::Closed));
        return;
    }
    const std::int32_t generation = generation_;
    // Any action that needs the host says that it waits once its command takes longer than a
    // moment; the connection banner takes over when the host is found silent. Work that grows
    // with the user's data is not a wait on the host: its own view says that it is working.
    const std::int64_t number = ++last_command_;
    if (!CommandLimits::GrowsWithData(command.action)) commands_.insert(number);
    QTimer::singleShot(kWaitShownAfter, this, [this, number] {
        if (!commands_.contains(number)) return;
        const bool before = waitingForHost();
        slow_commands_.insert(number);
        if (waitingForHost() != before) emit waitingForHostChanged();
    });
    link_.Send(
        command, token,
        Guarded(this, [this, generation, token, repeatable, number,
                       done = std::move(done)](Result<tov::CommandReply> reply) {
            const bool before = waitingForHost();
            commands_.erase(number);
            slow_commands_.erase(number);
            if (waitingForHost() != before) emit waitingForHostChanged();
            if (reply) {
                done(std::move(*reply));
                return;
            }
            if (token.is_cancelled() || reply.error().kind == ErrorKind::Cancelled) {
                done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
                return;
            }
            // A command that ran out of time failed alone: the link finds out by
            // itself whether the host still answers, and says so when it does not.
            const bool timed_out = reply.error().kind == ErrorKind::TimedOut;
            if (!timed_out && generation == generation_ && !stopping_)
                OnLost(std::string(TovText::Get(tov_keys::HostDisconnectedPrefix)) +
                       reply.error().message);
            // Either way the command failed for want of the host: that is its kind.
            if (repeatable) {
                done(std::unexpected(timed_out ? std::move(reply.error())
                                               : Error::closed(std::move(reply.error().message))));
                return;
            }
            done(timed_out ? tov::CommandReply::failure(reply.error().message, ErrorKind::TimedOut)
                           : tov::CommandReply::failure(connection_message_.toStdString(),
                                                        ErrorKind::Closed));
        }));
}

void ShellViewModel::Send(const tov::TovCommand& command,
                          std::function<void(tov::CommandReply)> done) {
    SendAsync(command, common::CancellationToken(),
              [done = std::move(done)](Result<tov::CommandReply> reply) {
                  // Without a token of ours no cancellation reaches here.
                  if (reply) done(std::move(*reply));
              });
}

void ShellViewModel::ProviderCommand(const tov::TovCommand& command,
                                     const common::CancellationToken& token,
                                     std::function<void(Result<tov::CommandReply>)> done) {
    tov::TovCommand copy = command;
    copy.project = RoutingRoot();
    SendAsync(copy, token, std::move(done));
}

}  // namespace brelk::desktop
