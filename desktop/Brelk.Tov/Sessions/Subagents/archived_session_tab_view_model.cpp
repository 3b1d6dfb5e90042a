#include "archived_session_tab_view_model.hpp"

#include <QPointer>
#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "feed_row_view_model.hpp"

namespace brelk::desktop {

ArchivedSessionTabViewModel::ArchivedSessionTabViewModel(TabKey key, const tov::SavedSession& saved,
                                                         SendCommand send, QObject* parent)
    : TabViewModel(std::move(key), QString::fromStdString(saved.title), parent),
      project_(saved.project),
      reason_(QString::fromStdString(saved.read_only_reason.value_or(std::string()))),
      send_(std::move(send)) {
    if (title().trimmed().isEmpty()) setTitle(TovText::Text(tov_keys::Archived));
}

QVariantList ArchivedSessionTabViewModel::rowList() const {
    QVariantList rows;
    for (QObject* row : rows_) rows.append(QVariant::fromValue(row));
    return rows;
}

void ArchivedSessionTabViewModel::SetStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

void ArchivedSessionTabViewModel::LoadAsync(Done done) {
    const std::uint32_t number = ++load_number_;
    if (rows_.isEmpty()) SetStatus(TovText::Text(tov_keys::LoadingSubagentHistory));
    ReadFrom(number, 0, {}, std::move(done));
}

// One page from `offset`; the rows read so far travel along and show once a page comes
// back empty. A failed page leaves the rows shown before and says why.
void ArchivedSessionTabViewModel::ReadFrom(std::uint32_t number, std::int32_t offset,
                                           QList<QObject*> read, Done done) {
    if (!send_) {
        qDeleteAll(read);
        if (done) done();
        return;
    }
    auto command = tov::TovCommand::For(project_, tov::verbs::page);
    command.session = key().Id;
    command.offset = offset;
    command.limit = kPageSize;
    send_(command, [self = QPointer<ArchivedSessionTabViewModel>(this), number, offset,
                    read = std::move(read),
                    done = std::move(done)](Result<tov::CommandReply> result) mutable {
        const tov::CommandReply reply =
            result ? *result : tov::CommandReply::failure(result.error().message);
        // The rows read belong to the tab: gone with it, else let go of unless shown.
        const auto stop = [&] {
            if (self) qDeleteAll(read);
            if (done) done();
        };
        if (!self || number != self->load_number_) return stop();
        if (reply.error) {
            self->SetStatus(QString::fromStdString(*reply.error));
            return stop();
        }
        // Read by the same rules as a live session's feed; a row that cannot be read is said, not
        // skipped.
        auto rows =
            TovWebJsonContext::ReadRows(reply.rows.value_or(std::vector<tov::codec::RawJson>{}));
        if (!rows) {
            self->SetStatus(QString::fromStdString(rows.error().message));
            return stop();
        }
        // The end: no more rows, or rows from before the offset asked for (read already).
        if (rows->empty() || rows->front().index < offset) {
            self->Show(std::move(read));
            if (done) done();
            return;
        }
        // Onwards from the last row read, and always forwards.
        const std::int32_t next =
            std::max(rows->back().index + 1, offset + static_cast<std::int32_t>(rows->size()));
        for (auto& row : *rows)
            if (!FeedRowViewModel::IsSuccessfulEnd(row))
                read.append(new FeedRowViewModel(std::move(row), {}, self));
        self->ReadFrom(number, next, std::move(read), std::move(done));
    });
}

void ArchivedSessionTabViewModel::Show(QList<QObject*> rows) {
    const QList<QObject*> old = std::exchange(rows_, std::move(rows));
    emit rowsChanged();
    for (QObject* row : old) row->deleteLater();
    SetStatus(rows_.isEmpty() ? TovText::Text(tov_keys::NoSubagentMessages) : QString());
}

}  // namespace brelk::desktop
