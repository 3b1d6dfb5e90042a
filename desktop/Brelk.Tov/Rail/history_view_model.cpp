#include "history_view_model.hpp"

#include <QMetaProperty>
#include <QPointer>
#include <QTimeZone>
#include <algorithm>
#include <chrono>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "collection_items.hpp"
#include "session_names.hpp"

namespace brelk::desktop {

namespace {

QString HistoryViewModelText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

constexpr int kRowRole = Qt::UserRole + 1;
constexpr int kHistoryViewModelFirstPropertyRole = Qt::UserRole + 2;

bool OutcomeIs(const tov::SavedSession& session, std::initializer_list<std::string_view> outcomes) {
    return session.preview_outcome && std::ranges::any_of(outcomes, [&](std::string_view outcome) {
               return *session.preview_outcome == outcome;
           });
}

}  // namespace

// ---- HistoryRow ----------------------------------------------------------

bool HistoryRow::IsSuccess() const { return OutcomeIs(session_, {"end_turn"}); }

bool HistoryRow::IsWarning() const {
    return OutcomeIs(session_, {"cancelled", "max_turn_requests", "max_tokens", "permission"});
}

bool HistoryRow::IsError() const { return OutcomeIs(session_, {"error"}); }

QString HistoryRow::ProjectName() const {
    std::string_view project = session_.project;
    while (!project.empty() && project.back() == '/') project.remove_suffix(1);
    const auto cut = project.rfind('/');
    return HistoryViewModelText(cut == std::string_view::npos ? project : project.substr(cut + 1));
}

QString HistoryRow::DateLabelAt(const QDateTime& now) const {
    if (!session_.last_activity_utc)
        return HistoryViewModelText(TovText::Get(tov_keys::UnknownDate));
    const auto instant = std::chrono::floor<std::chrono::milliseconds>(*session_.last_activity_utc);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(instant.time_since_epoch().count(),
                                                           QTimeZone::systemTimeZone());
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    if (days == 0) return TovText::Format(tov_keys::TodayAt, instant);
    if (days == 1) return TovText::Format(tov_keys::YesterdayAt, instant);
    return TovText::LocalDateTime(instant);
}

bool HistoryRowBefore(const HistoryRow& a, const HistoryRow& b) {
    const auto& x = a.Session();
    const auto& y = b.Session();
    if (x.archived != y.archived) return !x.archived;
    if (x.last_activity_utc != y.last_activity_utc) {
        if (!x.last_activity_utc || !y.last_activity_utc) return x.last_activity_utc.has_value();
        return *x.last_activity_utc > *y.last_activity_utc;
    }
    return x.id < y.id;
}

// ---- HistoryRowList ------------------------------------------------------

HistoryRowList::HistoryRowList(QObject* parent) : QAbstractListModel(parent) {}

int HistoryRowList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant HistoryRowList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const HistoryRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == kRowRole) return QVariant::fromValue(row);
    if (role == Qt::DisplayRole) return QString::fromStdString(row.Session().title);
    const QMetaObject& meta = HistoryRow::staticMetaObject;
    const int property = role - kHistoryViewModelFirstPropertyRole;
    if (property < 0 || property >= meta.propertyCount() - meta.propertyOffset()) return {};
    return meta.property(meta.propertyOffset() + property).readOnGadget(&row);
}

QHash<int, QByteArray> HistoryRowList::roleNames() const {
    QHash<int, QByteArray> roles{{kRowRole, "row"}};
    const QMetaObject& meta = HistoryRow::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        roles.insert(kHistoryViewModelFirstPropertyRole + i - meta.propertyOffset(),
                     meta.property(i).name());
    }
    return roles;
}

void HistoryRowList::Update(const std::vector<HistoryRow>& rows) {
    CollectionItems::Update(*this, std::span<const HistoryRow>(rows));
}

void HistoryRowList::append(const HistoryRow& row) {
    const int at = count();
    beginInsertRows({}, at, at);
    rows_.push_back(row);
    endInsertRows();
    emit countChanged();
}

void HistoryRowList::replace(std::size_t index, const HistoryRow& row) {
    rows_.at(index) = row;
    const QModelIndex changed = createIndex(static_cast<int>(index), 0);
    emit dataChanged(changed, changed);
}

void HistoryRowList::removeLast() {
    const int at = count() - 1;
    beginRemoveRows({}, at, at);
    rows_.pop_back();
    endRemoveRows();
    emit countChanged();
}

// ---- HistoryViewModel ----------------------------------------------------

HistoryViewModel::HistoryViewModel(SearchAction search, OpenAction open, QObject* parent,
                                   std::chrono::milliseconds debounce)
    : TabViewModel({"history", "history"},
                   HistoryViewModelText(TovText::Get(tov_keys::SessionHistory)), parent),
      search_(std::move(search)),
      open_(std::move(open)),
      results_(new HistoryRowList(this)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounce);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (pending_) Send(pending_->id);
    });
}

HistoryViewModel::~HistoryViewModel() { Dispose(); }

bool HistoryViewModel::archivedOnly() const {
    return common::text::trim(query_.toStdString()).empty();
}

void HistoryViewModel::setQuery(const QString& query) {
    if (query_ != query) {
        const bool archived = archivedOnly();
        query_ = query;
        emit queryChanged();
        if (archived != archivedOnly()) emit archivedOnlyChanged();
    }
    Search(true);
}

void HistoryViewModel::setAllProjects(bool value) {
    if (allProjects_ != value) {
        allProjects_ = value;
        emit allProjectsChanged();
    }
    Search(true);
}

void HistoryViewModel::SetStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged();
}

void HistoryViewModel::SetSelected(std::optional<HistoryRow> row) {
    if (selected_ == row) return;
    selected_ = std::move(row);
    emit selectedChanged();
}

QVariant HistoryViewModel::selectedValue() const {
    return selected_ ? QVariant::fromValue(*selected_) : QVariant();
}

void HistoryViewModel::setSelectedValue(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<HistoryRow>()) {
        SetSelected(value.value<HistoryRow>());
    } else if (!value.isValid() || value.isNull()) {
        SetSelected(std::nullopt);
    }
}

int HistoryViewModel::selectedIndex() const {
    if (!selected_) return -1;
    const auto& rows = results_->items();
    const auto found = std::ranges::find(rows, *selected_);
    return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
}

void HistoryViewModel::setSelectedIndex(int index) {
    if (index < 0 || index >= results_->count()) {
        SetSelected(std::nullopt);
        return;
    }
    SetSelected(results_->at(static_cast<std::size_t>(index)));
}

void HistoryViewModel::Search(bool debounce, std::function<void()> done) {
    if (disposed_) {
        if (done) done();
        return;
    }
    if (pending_) {
        // Superseded: the older search ends here, its answer is dropped.
        pending_->token.cancel();
        debounce_.stop();
        auto older = std::move(pending_->done);
        pending_.reset();
        if (older) older();
    }
    Pending search;
    search.id = ++nextSearch_;
    if (!debounce && selected_) search.keep = selected_->Session().id;
    search.done = std::move(done);
    pending_ = std::move(search);
    if (debounce) {
        debounce_.start();
    } else {
        Send(pending_->id);
    }
}

void HistoryViewModel::Send(std::uint64_t id) {
    search_(query_.toStdString(), allProjects_, pending_->token,
            [self = QPointer<HistoryViewModel>(this), id](Result<tov::CommandReply> reply) {
                if (self) self->Finish(id, std::move(reply));
            });
}

void HistoryViewModel::Finish(std::uint64_t id, Result<tov::CommandReply> reply) {
    if (!pending_ || pending_->id != id || pending_->token.is_cancelled()) return;
    Pending search = std::move(*pending_);
    pending_.reset();

    tov::CommandReply answer;
    if (reply) {
        answer = std::move(*reply);
    } else {
        answer.error = reply.error().message;
    }
    std::map<std::string, tov::SavedSession> cache;
    for (auto& session : answer.history.value_or(std::vector<tov::SavedSession>{})) {
        const auto old = cache_.find(session.id);
        cache.insert_or_assign(
            session.id, old != cache_.end() && old->second == session ? old->second : session);
    }
    cache_ = std::move(cache);
    const std::vector<HistoryRow> rows = PublishRows();

    std::optional<HistoryRow> selected;
    if (search.keep) {
        const auto kept = std::ranges::find_if(
            rows, [&](const HistoryRow& row) { return row.Session().id == *search.keep; });
        if (kept != rows.end()) selected = *kept;
    }
    if (!selected && !rows.empty()) selected = rows.front();
    SetSelected(std::move(selected));

    if (answer.error) {
        SetStatus(QString::fromStdString(*answer.error));
    } else if (!rows.empty()) {
        SetStatus({});
    } else if (!archivedOnly()) {
        SetStatus(HistoryViewModelText(TovText::Get(tov_keys::NoMatches)));
    } else {
        // Without a search the host lists the archived sessions alone: an empty list says no
        // more than that.
        SetStatus(HistoryViewModelText(TovText::Get(tov_keys::NoArchivedSessions)));
    }
    if (search.done) search.done();
}

void HistoryViewModel::SetProjectSessions(
    std::vector<std::pair<std::string, std::string>> sessions) {
    if (sessions == project_sessions_) return;
    // A session that left the project's list or came back into it was archived or restored:
    // a list already searched is searched again, so that it shows what the host holds now.
    const auto ids = [](const std::vector<std::pair<std::string, std::string>>& list) {
        std::vector<std::string_view> out;
        out.reserve(list.size());
        for (const auto& entry : list) out.emplace_back(entry.first);
        std::ranges::sort(out);
        return out;
    };
    const bool moved = nextSearch_ > 0 && ids(sessions) != ids(project_sessions_);
    project_sessions_ = std::move(sessions);
    if (moved) Search(false);
    const std::vector<HistoryRow> rows = PublishRows();
    // The selected session stays selected under its new name.
    if (!selected_) return;
    const auto kept = std::ranges::find_if(
        rows, [&](const HistoryRow& row) { return row.Session().id == selected_->Session().id; });
    SetSelected(kept == rows.end() ? std::nullopt : std::optional<HistoryRow>(*kept));
}

std::vector<HistoryRow> HistoryViewModel::PublishRows() {
    const SessionNames names = Names();
    std::vector<HistoryRow> rows;
    rows.reserve(cache_.size());
    for (const auto& [sessionId, session] : cache_)
        rows.emplace_back(session, names.Mark(session.id));
    std::ranges::stable_sort(rows, HistoryRowBefore);
    results_->Update(rows);
    return rows;
}

SessionNames HistoryViewModel::Names() const {
    // The listed sessions and the project's, each once.
    std::vector<std::pair<std::string_view, std::string_view>> listed;
    listed.reserve(cache_.size());
    for (const auto& [sessionId, session] : cache_) listed.emplace_back(session.id, session.title);
    std::vector<std::pair<std::string_view, std::string_view>> project(project_sessions_.begin(),
                                                                       project_sessions_.end());
    return SessionNames::Joined({listed, project});
}

void HistoryViewModel::OpenSelected(std::function<void(Status)> done) {
    if (!selected_ || !open_) {
        if (done) done({});
        return;
    }
    open_(selected_->Session(), [done = std::move(done)](Status outcome) {
        if (done) done(std::move(outcome));
    });
}

void HistoryViewModel::Dispose() {
    if (disposed_) return;
    disposed_ = true;
    debounce_.stop();
    if (!pending_) return;
    pending_->token.cancel();
    auto done = std::move(pending_->done);
    pending_.reset();
    if (done) done();
}

}  // namespace brelk::desktop
