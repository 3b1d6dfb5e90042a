#pragma once

// The read-only tab of an archived session that cannot run again (kind "archived", the
// session's id): its worktree was removed, so the host keeps it archived. The tab shows
// the conversation as the session's feed holds it, read with "page", and the reason in
// place of the composer; nothing in it sends to the session.
//
//     ArchivedSessionTabViewModel tab({"archived", id}, saved, send);
//     tab.LoadAsync(done);    // the shell loads it on activation
//
// Interface thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <string>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "send_command.hpp"
#include "tab_roles.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class ArchivedSessionTabViewModel final : public brelk::desktop::TabViewModel,
                                          public ArchivedSessionTabRole {
    Q_OBJECT
    // Loading, nothing to show, or why the feed could not be read; empty once it shows.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged FINAL)
    // Why the session stays archived, as the host says it.
    Q_PROPERTY(QString reason READ reason CONSTANT FINAL)
    // FeedRowViewModel objects, oldest first.
    Q_PROPERTY(QVariantList rows READ rowList NOTIFY rowsChanged FINAL)

  public:
    // Rows asked for at a time; the host gives at most this many.
    static constexpr std::int32_t kPageSize = 100;

    // `saved` is the session's entry in the history, with its read-only reason.
    ArchivedSessionTabViewModel(TabKey key, const tov::SavedSession& saved, SendCommand send,
                                QObject* parent = nullptr);

    QString status() const { return status_; }
    QString reason() const { return reason_; }
    const QList<QObject*>& Rows() const noexcept { return rows_; }
    QVariantList rowList() const;
    QString tip() const override { return reason_; }

    // Reads the whole feed again, page after page, and shows it; only the newest load counts.
    void LoadAsync(Done done) override;

  signals:
    void statusChanged();
    void rowsChanged();

  private:
    void SetStatus(const QString& status);
    void ReadFrom(std::uint32_t number, std::int32_t offset, QList<QObject*> read, Done done);
    void Show(QList<QObject*> rows);

    std::string project_;
    QString reason_;
    SendCommand send_;
    QString status_;
    QList<QObject*> rows_;
    std::uint32_t load_number_ = 0;
};

}  // namespace brelk::desktop
