#pragma once

// The tab of one of the host's terminals: its copy of the terminal's record (kept up to date by
// the project's snapshots), the restart and kill actions through host commands, and new
// connections to the terminal's output for the view.
//
//     auto tab = new TerminalTabViewModel(info, send, link);     // "Terminal: build"
//     tab->ConnectAsync(token, [](Result<std::shared_ptr<HostPtyConnection>> made) { ... });
//     tab->RestartAsync({});    // a new terminal in the same folder; connectionChanged follows
//
// A failure of an action becomes the tab status's fault, which the view shows until it is
// dismissed.
// Interface thread only; continuations that come back after the tab is gone do nothing.

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "host_pty_connection.hpp"
#include "navigation_command.hpp"
#include "send_command.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class TerminalTabViewModel final : public brelk::desktop::TabViewModel,
                                   public TerminalTabRole,
                                   public SnapshotTabRole {
    Q_OBJECT
    Q_PROPERTY(QString terminalId READ terminalId NOTIFY terminalIdChanged FINAL)
    Q_PROPERTY(QString workingDirectory READ workingDirectory WRITE setWorkingDirectory NOTIFY
                   workingDirectoryChanged FINAL)
    Q_PROPERTY(QString shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool isRunning READ isRunning WRITE SetRunning NOTIFY isRunningChanged FINAL)
    // The exit code, or null while the shell has none.
    Q_PROPERTY(QVariant exitCode READ exitCodeValue NOTIFY exitCodeChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* restartCommand READ restartCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* killCommand READ killCommand CONSTANT FINAL)

  public:
    // A host command of the tab's project; an error result is a transport failure.
    // A connection, none when there is no link or the stream could not be opened (see the
    // fault); an error only when the token was cancelled.
    using ConnectDone = std::function<void(Result<std::shared_ptr<HostPtyConnection>>)>;

    static constexpr std::int32_t kRestartColumns = 120;
    static constexpr std::int32_t kRestartRows = 32;

    // `link` may be null: the tab then never connects.
    TerminalTabViewModel(tov::TerminalSessionInfo info, SendCommand send,
                         std::shared_ptr<TerminalLink> link, QObject* parent = nullptr);
    ~TerminalTabViewModel() override;

    // "Terminal", or "Terminal: " and the record's title when it is not blank.
    static QString FormatTitle(const tov::TerminalSessionInfo& info);

    // The record as the tab knows it now.
    const tov::TerminalSessionInfo& Info() const noexcept { return info_; }
    QString terminalId() const { return QString::fromStdString(info_.id); }
    QString workingDirectory() const { return QString::fromStdString(info_.working_directory); }
    QString shell() const { return QString::fromStdString(info_.shell); }
    bool isRunning() const noexcept { return info_.running; }
    std::optional<std::int32_t> ExitCode() const noexcept { return info_.exit_code; }
    QVariant exitCodeValue() const {
        return info_.exit_code ? QVariant(*info_.exit_code) : QVariant();
    }
    // "Running", "Exited (n)" or "Disconnected".
    QString statusText() const;
    // The title, " · " and the working directory.
    QString tip() const override;
    UiCommand* restartCommand() { return &restart_command_; }
    UiCommand* killCommand() { return &kill_command_; }

    // Opens the terminal's output; `done` runs on the interface thread unless the tab is gone.
    void ConnectAsync(const common::CancellationToken& token, ConnectDone done);
    // Closes the terminal and creates a new one in the same folder. A restart asked for while
    // one runs does nothing; a terminal that comes up after the tab has gone is closed again.
    void RestartAsync(Done done);
    // Ends the terminal; the status is the host's refusal or the transport's failure, which
    // also becomes the fault.
    void KillAsync(std::function<void(Status)> done) override;
    // While a restart runs, the terminal it makes may already be listed: it is this tab's.
    bool HoldsTerminal(const std::string& id) const override {
        return info_.id == id || restarting_;
    }
    void Apply(const tov::ProjectView& view) override;

  signals:
    void terminalIdChanged();
    void workingDirectoryChanged();
    void shellChanged();
    void isRunningChanged();
    void exitCodeChanged();
    void statusTextChanged();
    // A restart made a new terminal: views connect again.
    void connectionChanged();

  private:
    void SetRunning(bool running);
    void SetExitCode(std::optional<std::int32_t> code);
    void SetShell(const std::string& shell);
    void SetWorkingDirectory(const std::string& folder);
    void setShell(const QString& shell) { SetShell(shell.toStdString()); }
    void setWorkingDirectory(const QString& folder) { SetWorkingDirectory(folder.toStdString()); }
    void SetTerminalId(const std::string& id);
    tov::TovCommand Command(std::string_view action) const;

    tov::TerminalSessionInfo info_;
    SendCommand send_;
    std::shared_ptr<TerminalLink> link_;
    NavigationCommand<void> restart_command_;
    NavigationCommand<void> kill_command_;
    bool restarting_ = false;
};

}  // namespace brelk::desktop
