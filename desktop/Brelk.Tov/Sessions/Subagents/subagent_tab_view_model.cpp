/*
 * Shows one subagent's recorded history: a command built once in the constructor goes out through
 * the send callback on each load, and the reply becomes a title, feed rows and a status line.
 * LoadAsync numbers its requests, so a reply that arrives after a newer load has begun changes
 * nothing. Both LoadAsync and setRowList replace the row list first, then signal the change, and
 * release old rows last.
 */
#include "subagent_tab_view_model.hpp"

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "feed_row_view_model.hpp"
#include "rail_subagents.hpp"
#include "subagent_catalog.hpp"
#include "subagent_title.hpp"

namespace brelk::desktop {

SubagentTabViewModel::SubagentTabViewModel(TabKey key, std::string project, SendCommand send,
                                           SubagentBrowser* browser,
                                           const std::optional<std::string>& title, QObject* parent)
    : TabViewModel(key, {}, parent),
      command_(SubagentCatalog::ListCommand(std::move(project), key)),
      send_(std::move(send)),
      browser_(browser) {
    // The catalog's list command already carries the project and the path from the key, so only
    // the action differs: "S/A/B" gives session "S" and ancestry "A", "B".
    command_.action = tov::verbs::inspect_subagent;
    const QString given = title ? QString::fromStdString(*title) : QString();
    setTitle(SubagentTitle::Format(
        given.trimmed().isEmpty() ? TovText::Text(tov_keys::SubagentReadOnly) : given));
}

QVariantList SubagentTabViewModel::rowList() const {
    QVariantList rows;
    for (QObject* row : rows_) rows.append(QVariant::fromValue(row));
    return rows;
}

void SubagentTabViewModel::setRowList(const QVariantList& rows) {
    QList<QObject*> next;
    for (const QVariant& row : rows)
        if (auto* feed_row = qobject_cast<FeedRowViewModel*>(row.value<QObject*>()))
            next.append(feed_row);
    if (next == rows_) return;
    const QList<QObject*> old = std::exchange(rows_, next);
    emit rowsChanged();
    // Rows with another parent belong to someone else and are left alone. Deletion is deferred
    // because a view may still be using a row while it handles rowsChanged.
    for (QObject* row : old)
        if (row->parent() == this && !rows_.contains(row)) row->deleteLater();
}

QString SubagentTabViewModel::titleLead() const { return SubagentTitle::LeadOf(title()); }

QString SubagentTabViewModel::titleText() const { return SubagentTitle::WithoutPrefix(title()); }

std::string SubagentTabViewModel::RootId(const TabKey& key) { return RailSubagents::RootId(key); }

void SubagentTabViewModel::SetStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

void SubagentTabViewModel::LoadAsync(Done done) {
    const std::uint32_t number = ++load_number_;
    SetStatus(TovText::Text(tov_keys::LoadingSubagentHistory));
    if (!send_) {
        if (done) done();
        return;
    }
    // The reply may come after the tab is gone, so the callback holds a guarded pointer and checks
    // it. The done callback runs even for a vanished tab or an outdated reply.
    send_(command_, [self = QPointer<SubagentTabViewModel>(this), number,
                     done = std::move(done)](Result<tov::CommandReply> result) {
        const tov::CommandReply reply =
            result ? *result : tov::CommandReply::failure(result.error().message);
        if (self && number == self->load_number_) {
            // An error replaces the status alone; the title and the rows already shown stay.
            if (reply.error) {
                self->SetStatus(QString::fromStdString(*reply.error));
            } else {
                if (reply.title && !QString::fromStdString(*reply.title).trimmed().isEmpty())
                    self->setTitle(SubagentTitle::Format(QString::fromStdString(*reply.title)));
                QList<QObject*> rows;
                if (reply.rows) {
                    // Read by the same rules as the reply; a row that cannot be read is said, not
                    // skipped.
                    auto read = TovWebJsonContext::ReadRows(*reply.rows);
                    // Returning here keeps the old rows on show, and done has to be called by hand
                    // because the call at the end is skipped.
                    if (!read) {
                        self->SetStatus(QString::fromStdString(read.error().message));
                        if (done) done();
                        return;
                    }
                    for (auto& row : *read)
                        if (!FeedRowViewModel::IsSuccessfulEnd(row))
                            rows.append(new FeedRowViewModel(std::move(row), {}, self));
                }
                // Listeners read the list during rowsChanged, so the new one must be in place
                // before the signal.
                const QList<QObject*> old = std::exchange(self->rows_, rows);
                emit self->rowsChanged();
                for (QObject* row : old) row->deleteLater();
                self->SetStatus(self->rows_.isEmpty() ? TovText::Text(tov_keys::NoSubagentMessages)
                                                      : QString());
            }
        }
        if (done) done();
    });
}

}  // namespace brelk::desktop
