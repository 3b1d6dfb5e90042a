#include "terminal_tab_view_model.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <string_view>
#include <utility>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::desktop {

namespace {

// The last segment of a folder path, trailing separators ignored.
std::string LastSegment(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const auto slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

bool IsRefusal(const tov::CommandReply& reply) { return reply.error && !reply.error->empty(); }

}  // namespace

TerminalTabViewModel::TerminalTabViewModel(tov::TerminalSessionInfo info, SendCommand send,
                                           std::shared_ptr<TerminalLink> link, QObject* parent)
    : TabViewModel({"terminal", info.id}, FormatTitle(info), parent),
      info_(std::move(info)),
      send_(std::move(send)),
      link_(std::move(link)),
      restart_command_([this](NavigationDone done) { RestartAsync([done] { done({}); }); }),
      kill_command_(
          [this](NavigationDone done) { KillAsync([done](const Status&) { done({}); }); }) {}

TerminalTabViewModel::~TerminalTabViewModel() = default;

QString TerminalTabViewModel::FormatTitle(const tov::TerminalSessionInfo& info) {
    const QString title = QString::fromStdString(info.title);
    const QString terminal = TovText::Text(tov_keys::Terminal);
    return title.trimmed().isEmpty() ? terminal : terminal + QStringLiteral(": ") + title;
}

QString TerminalTabViewModel::statusText() const {
    if (info_.running) return TovText::Text(tov_keys::TerminalRunning);
    if (!info_.exit_code) return TovText::Text(tov_keys::TerminalDisconnected);
    return TovText::Format(tov_keys::TerminalExited, *info_.exit_code);
}

QString TerminalTabViewModel::tip() const {
    return title() + QStringLiteral(" · ") + workingDirectory();
}

tov::TovCommand TerminalTabViewModel::Command(std::string_view action) const {
    return tov::TovCommand::For(info_.project, action);
}

void TerminalTabViewModel::ConnectAsync(const common::CancellationToken& token, ConnectDone done) {
    if (!link_) {
        done(std::shared_ptr<HostPtyConnection>());
        return;
    }
    tabStatus()->setFault({});
    // The connection's own token: cancelled by the caller or by the connection's Dispose.
    const common::CancellationToken own = token.child();
    const QPointer<TerminalTabViewModel> self(this);
    const std::string id = info_.id;
    QThreadPool::globalInstance()->start(
        HandOver([self, link = link_, id, own, token, done = std::move(done)]() mutable {
            auto body = link->OpenTerminalStreamAsync(id, own);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                HandOver([self, link = std::move(link), id, own, token, done = std::move(done),
                          body = std::move(body)]() mutable {
                    if (!self) {
                        own.cancel();
                        return;
                    }
                    if (token.is_cancelled()) {
                        own.cancel();
                        done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
                        return;
                    }
                    if (!body) {
                        self->tabStatus()->setFault(QString::fromStdString(body.error().message));
                        done(std::shared_ptr<HostPtyConnection>());
                        return;
                    }
                    auto kill = [self] {
                        if (self) self->KillAsync([](const Status&) {});
                    };
                    done(std::make_shared<HostPtyConnection>(id, std::move(link), std::move(*body),
                                                             own, std::move(kill)));
                }),
                Qt::QueuedConnection);
        }));
}

void TerminalTabViewModel::KillAsync(std::function<void(Status)> done) {
    tabStatus()->setFault({});
    if (!send_) {
        if (done) done({});
        return;
    }
    auto command = Command(tov::verbs::terminal_close);
    command.key = info_.id;
    const QPointer<TerminalTabViewModel> self(this);
    send_(command, [self, done = std::move(done)](Result<tov::CommandReply> reply) {
        Status status;
        if (!reply)
            status = std::unexpected(reply.error());
        else if (IsRefusal(*reply))
            status = std::unexpected(Error::io(*reply->error));
        if (self) {
            if (status)
                self->SetRunning(false);
            else
                self->tabStatus()->setFault(QString::fromStdString(status.error().message));
        }
        if (done) done(status);
    });
}

void TerminalTabViewModel::RestartAsync(Done done) {
    // One restart at a time: a second one would end the same terminal and start another.
    if (!send_ || restarting_) {
        if (done) done();
        return;
    }
    tabStatus()->setFault({});
    restarting_ = true;
    auto close = Command(tov::verbs::terminal_close);
    close.key = info_.id;
    const QPointer<TerminalTabViewModel> self(this);
    send_(close, [self, done = std::move(done)](const Result<tov::CommandReply>&) mutable {
        if (!self) {
            if (done) done();
            return;
        }
        auto create = self->Command(tov::verbs::terminal_create);
        create.terminal_create = tov::TerminalCreateRequest{
            .working_directory = self->info_.working_directory,
            .title = LastSegment(self->info_.working_directory),
            .shell = std::nullopt,
            .cols = kRestartColumns,
            .rows = kRestartRows,
        };
        self->send_(create, [self, send = self->send_, project = self->info_.project,
                             done = std::move(done)](Result<tov::CommandReply> reply) {
            if (!self) {
                // The tab closed while its new terminal started: nobody shows it.
                if (reply && !IsRefusal(*reply) && reply->terminal) {
                    auto orphan = tov::TovCommand::For(project, tov::verbs::terminal_close);
                    orphan.key = reply->terminal->id;
                    send(orphan, [](const Result<tov::CommandReply>&) {});
                }
            } else {
                self->restarting_ = false;
                if (!reply) {
                    self->tabStatus()->setFault(QString::fromStdString(reply.error().message));
                } else if (IsRefusal(*reply)) {
                    self->tabStatus()->setFault(QString::fromStdString(*reply->error));
                } else if (reply->terminal) {
                    const tov::TerminalSessionInfo& made = *reply->terminal;
                    self->SetTerminalId(made.id);
                    self->SetShell(made.shell);
                    self->SetRunning(made.running);
                    self->SetExitCode(made.exit_code);
                    self->info_.title = made.title;
                    self->info_.pid = made.pid;
                    self->info_.cols = made.cols;
                    self->info_.rows = made.rows;
                    self->setTitle(FormatTitle(made));
                    emit self->connectionChanged();
                }
            }
            if (done) done();
        });
    });
}

void TerminalTabViewModel::Apply(const tov::ProjectView& view) {
    const auto found = std::ranges::find(view.terminals, info_.id, &tov::TerminalSessionInfo::id);
    if (found == view.terminals.end()) {
        SetRunning(false);
        return;
    }
    SetRunning(found->running);
    SetExitCode(found->exit_code);
    SetShell(found->shell);
    SetWorkingDirectory(found->working_directory);
    info_.cols = found->cols;
    info_.rows = found->rows;
}

void TerminalTabViewModel::SetRunning(bool running) {
    if (info_.running == running) return;
    info_.running = running;
    emit isRunningChanged();
    emit statusTextChanged();
}

void TerminalTabViewModel::SetExitCode(std::optional<std::int32_t> code) {
    if (info_.exit_code == code) return;
    info_.exit_code = code;
    emit exitCodeChanged();
    emit statusTextChanged();
}

void TerminalTabViewModel::SetShell(const std::string& shell) {
    if (info_.shell == shell) return;
    info_.shell = shell;
    emit shellChanged();
}

void TerminalTabViewModel::SetWorkingDirectory(const std::string& folder) {
    if (info_.working_directory == folder) return;
    info_.working_directory = folder;
    emit workingDirectoryChanged();
    AnnounceTip();
}

void TerminalTabViewModel::SetTerminalId(const std::string& id) {
    if (info_.id == id) return;
    info_.id = id;
    emit terminalIdChanged();
}

}  // namespace brelk::desktop
