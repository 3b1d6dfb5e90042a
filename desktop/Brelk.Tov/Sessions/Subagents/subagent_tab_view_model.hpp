#pragma once

// The read-only tab of one subagent (kind "subagent", the id the path from the
// root session down to the subagent, joined by "/"): its history as the host
// returns it for "inspect-subagent", as feed rows without a session, and the
// browser of its own children.
//
//     SubagentTabViewModel tab({"subagent", "S/A"}, root, send, browser, title);
//     tab.LoadAsync(done);    // the shell loads it on activation
//
// Interface thread only.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "send_command.hpp"
#include "subagent_browser.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class SubagentTabViewModel final : public brelk::desktop::TabViewModel, public SubagentTabRole {
    Q_OBJECT
    Q_PROPERTY(QString status READ status WRITE SetStatus NOTIFY statusChanged FINAL)
    // FeedRowViewModel objects.
    Q_PROPERTY(QVariantList rows READ rowList WRITE setRowList NOTIFY rowsChanged FINAL)
    Q_PROPERTY(QObject* subagents READ subagents CONSTANT FINAL)

  public:
    // `title` is the subagent's title from its parent's list, when known.
    SubagentTabViewModel(TabKey key, std::string project, SendCommand send,
                         SubagentBrowser* browser, const std::optional<std::string>& title,
                         QObject* parent = nullptr);

    QString status() const { return status_; }
    const QList<QObject*>& Rows() const noexcept { return rows_; }
    // Shows these feed rows (other objects are left out); the tab's own rows that are no
    // longer shown are deleted.
    void setRowList(const QVariantList& rows);
    QVariantList rowList() const;
    QObject* subagents() const { return browser_; }

    Q_INVOKABLE void refresh() { LoadAsync({}); }

    const tov::TovCommand& InspectCommand() const noexcept { return command_; }
    QString titleLead() const override;
    QString titleText() const override;

    // Asks the host for the history and shows it; only the newest load counts.
    void LoadAsync(Done done) override;
    SubagentBrowser* Browser() const override { return browser_; }

    // The root session's id: the key's id, or for a subagent the part before the first "/".
    static std::string RootId(const TabKey& key);

  signals:
    void statusChanged();
    void rowsChanged();

  private:
    void SetStatus(const QString& status);

    tov::TovCommand command_;
    SendCommand send_;
    QPointer<SubagentBrowser> browser_;
    QString status_;
    QList<QObject*> rows_;
    std::uint32_t load_number_ = 0;
};

}  // namespace brelk::desktop
