#pragma once

// Tabs of the kinds whose own view models are still to come: each keeps its
// key, a title and what the shell calls on its kind, and shows nothing else.
//
//     auto tab = std::make_unique<TerminalStandInTab>(info, send);   // "Terminal: build"

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "shell_roles.hpp"
#include "shell_tab.hpp"

namespace brelk::desktop {

// A tab known by its key and title alone (active flows, routine
// history, routine and hook editors).
class StandInTab final : public ShellTab {
    Q_OBJECT
  public:
    StandInTab(TabKey key, const QString& title, QObject* parent = nullptr) : ShellTab(std::move(key), parent) {
        setTitle(title);
    }
};

// A terminal tab: the host's terminal record, and its end on the host when the tab closes.
class TerminalStandInTab final : public ShellTab, public TerminalTabRole, public SnapshotTabRole {
    Q_OBJECT
    Q_PROPERTY(QString workingDirectory READ workingDirectory CONSTANT FINAL)
    Q_PROPERTY(int cols READ cols CONSTANT FINAL)
    Q_PROPERTY(int rows READ rows CONSTANT FINAL)

  public:
    using Send = std::function<void(const tov::TovCommand& command, std::function<void(tov::CommandReply)> done)>;

    TerminalStandInTab(tov::TerminalSessionInfo info, Send send, QObject* parent = nullptr);

    const tov::TerminalSessionInfo& Info() const noexcept { return info_; }
    QString workingDirectory() const { return QString::fromStdString(info_.working_directory); }
    int cols() const { return info_.cols; }
    int rows() const { return info_.rows; }
    QString tip() const override;

    // "Terminal", or "Terminal: " and the record's title.
    static QString FormatTitle(const tov::TerminalSessionInfo& info);

    // Sends "terminal-close"; the host's error is the failure.
    void KillAsync(std::function<void(Status)> done) override;
    void Apply(const tov::ProjectView& view) override;

  private:
    tov::TerminalSessionInfo info_;
    Send send_;
};

}  // namespace brelk::desktop
