/*
 * Backs a terminal's tab with a copy of its session record. Title and tip are read from that copy,
 * Apply refreshes it from a project view, and KillAsync sends a close command; the record's id
 * ties the tab key, the lookup and the command together.
 */
#include "stand_in_tabs.hpp"

#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

// The base is built before info_, so the id is copied into the key before info is moved from.
TerminalStandInTab::TerminalStandInTab(tov::TerminalSessionInfo info, Send send, QObject* parent)
    : ShellTab({"terminal", info.id}, parent), info_(std::move(info)), send_(std::move(send)) {
    setTitle(FormatTitle(info_));
}

QString TerminalStandInTab::FormatTitle(const tov::TerminalSessionInfo& info) {
    const QString title = QString::fromStdString(info.title).trimmed();
    const QString terminal = TovText::Text(tov_keys::Terminal);
    return title.isEmpty() ? terminal : terminal + QStringLiteral(": ") + QString::fromStdString(info.title);
}

QString TerminalStandInTab::tip() const {
    return title() + QStringLiteral(" · ") + QString::fromStdString(info_.working_directory);
}

void TerminalStandInTab::KillAsync(std::function<void(Status)> done) {
    // With no send function, done gets success before this call returns.
    if (!send_) {
        done({});
        return;
    }
    auto command = tov::TovCommand::For(info_.project, "terminal-close");
    command.key = info_.id;
    send_(command, [done = std::move(done)](const tov::CommandReply& reply) {
        // An empty error text counts as success.
        if (reply.error && !reply.error->empty())
            done(std::unexpected(Error::io(*reply.error)));
        else
            done({});
    });
}

void TerminalStandInTab::Apply(const tov::ProjectView& view) {
    const auto found = std::ranges::find(view.terminals, info_.id, &tov::TerminalSessionInfo::id);
    if (found == view.terminals.end()) {
        // A session absent from the view counts as stopped; its last exit code, shell and
        // directory stay.
        info_.running = false;
        return;
    }
    info_.running = found->running;
    info_.exit_code = found->exit_code;
    info_.shell = found->shell;
    info_.working_directory = found->working_directory;
}

}  // namespace brelk::desktop
