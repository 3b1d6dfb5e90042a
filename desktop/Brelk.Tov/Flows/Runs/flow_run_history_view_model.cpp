#include "flow_run_history_view_model.hpp"

#include <QPointer>
#include <algorithm>
#include <set>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "collection_items.hpp"
#include "flow_command.hpp"

namespace brelk::desktop {

namespace {

void FlowRunHistoryViewModelCall(const std::function<void()>& done) {
    if (done) done();
}

// Newest start first; equal starts by the greater run id.
bool Newer(const tov::FlowRunView& a, const tov::FlowRunView& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.run_id > b.run_id;
}

}  // namespace

FlowRunHistoryViewModel::FlowRunHistoryViewModel(tov::TovCommand query, SendCommand send,
                                                 EditFlow editFlow, QObject* parent)
    : QObject(parent),
      query_(std::move(query)),
      send_(std::move(send)),
      edit_flow_(std::move(editFlow)),
      runs_(new ObservableList<ActiveRunItem>(this)) {
    open_ = new AsyncCommand(
        [this](const QVariant& parameter, AsyncCommand::Done done) {
            if (!parameter.canConvert<ActiveRunItem>()) return done();
            OpenAsync(parameter.value<ActiveRunItem>(), std::move(done));
        },
        this);
    close_ = new FlowCommand([this](const QVariant&) { ShowList(); }, {}, this);
    more_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) {
            LoadPageAsync(loaded_, std::move(done));
        },
        this);
    edit_selected_flow_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) {
            if (!details_ || !edit_flow_) return done();
            edit_flow_(details_->Item().Run.flow_path, std::move(done));
        },
        this);
}

bool FlowRunHistoryViewModel::Matches(const tov::FlowRunView& run) const {
    if (!TovPaths::PathComparer(run.project, query_.project)) return false;
    if (query_.trigger_id && run.trigger_id != query_.trigger_id) return false;
    if (query_.flow_path && !TovPaths::PathComparer(run.flow_path, *query_.flow_path)) return false;
    return true;
}

void FlowRunHistoryViewModel::LoadPageAsync(int offset, Done done) {
    const std::uint64_t generation = ++generation_;
    if (offset == 0) finished_during_load_.clear();
    if (!send_) return FlowRunHistoryViewModelCall(done);
    ++in_flight_;
    tov::TovCommand command = query_;
    command.offset = offset;
    command.limit = kPage + 1;
    send_(command, [self = QPointer(this), generation, offset,
                    done = std::move(done)](Result<tov::CommandReply> reply) {
        if (!self) return FlowRunHistoryViewModelCall(done);
        --self->in_flight_;
        if (self->generation_ == generation) {
            // A send that failed outright (the host is gone, the reply unreadable) is said like
            // an error the host answered; a cancelled one says nothing.
            if (reply)
                self->ApplyPage(offset, *reply);
            else if (reply.error().kind != ErrorKind::Cancelled)
                self->SetFault(QString::fromStdString(reply.error().message));
        }
        FlowRunHistoryViewModelCall(done);
    });
}

void FlowRunHistoryViewModel::ApplyPage(int offset, const tov::CommandReply& reply) {
    if (reply.error) {
        SetFault(reply.error->empty() ? TovText::Text(tov_keys::Error) : ToQString(*reply.error));
        return;
    }
    SetFault({});
    const std::vector<tov::FlowRunView> empty;
    const std::vector<tov::FlowRunView>& page = reply.flow_runs ? *reply.flow_runs : empty;
    const std::size_t take = std::min<std::size_t>(page.size(), kPage);

    std::vector<ActiveRunItem> combined;
    if (offset != 0) combined.assign(runs_->items().begin(), runs_->items().end());
    for (std::size_t i = 0; i < take; ++i)
        if (Matches(page[i])) combined.push_back(ActiveRunItem{page[i]});
    if (offset == 0)
        combined.insert(combined.end(), finished_during_load_.begin(), finished_during_load_.end());

    std::vector<ActiveRunItem> result;
    result.reserve(combined.size());
    std::set<std::string, std::less<>> seen;
    for (auto& item : combined)
        if (seen.insert(item.Run.run_id).second) result.push_back(std::move(item));
    std::stable_sort(
        result.begin(), result.end(),
        [](const ActiveRunItem& a, const ActiveRunItem& b) { return Newer(a.Run, b.Run); });

    bool more = page.size() > std::size_t(kPage);
    if (offset == 0 && result.size() > std::size_t(kPage)) {
        result.resize(kPage);
        more = true;
    }
    CollectionItems::Update(*runs_, std::span<const ActiveRunItem>(result));
    emit hasRunsChanged();
    loaded_ = offset == 0 ? int(runs_->size()) : std::max(int(runs_->size()), offset + int(take));
    SetHasMore(more);
}

void FlowRunHistoryViewModel::ObserveCompleted(const tov::FlowRunView& run) {
    if (!run.finished_at || !Matches(run)) return;
    const auto& items = runs_->items();
    if (std::ranges::any_of(
            items, [&](const ActiveRunItem& item) { return item.Run.run_id == run.run_id; }))
        return;
    ActiveRunItem item{run};
    if (in_flight_ > 0) finished_during_load_.push_back(item);
    std::size_t at = 0;
    while (at < runs_->size() && Newer(runs_->at(at).Run, run)) ++at;
    runs_->insert(at, item);
    const int cap = std::max(loaded_, kPage);
    if (int(runs_->size()) > cap) {
        runs_->removeLast();
        SetHasMore(true);
    } else if (int(runs_->size()) > loaded_) {
        loaded_ = int(runs_->size());
    }
    emit hasRunsChanged();
}

void FlowRunHistoryViewModel::OpenAsync(const ActiveRunItem& item, Done done) {
    if (!Matches(item.Run)) return FlowRunHistoryViewModelCall(done);
    auto* details = new FlowRunDetailsViewModel(item, send_, this);
    SetDetails(details);
    details->NameNodes(read_flow_);
    details->ReadMoreAsync(std::move(done));
}

void FlowRunHistoryViewModel::ShowList() { SetDetails(nullptr); }

void FlowRunHistoryViewModel::SetDetails(FlowRunDetailsViewModel* details) {
    if (details_ == details) return;
    FlowRunDetailsViewModel* old = details_;
    details_ = details;
    emit detailsChanged();
    emit hasDetailsChanged();
    if (old) old->deleteLater();
}

void FlowRunHistoryViewModel::SetFault(const QString& fault) {
    if (fault_ == fault) return;
    fault_ = fault;
    emit faultChanged();
}

void FlowRunHistoryViewModel::SetHasMore(bool more) {
    if (has_more_ == more) return;
    has_more_ = more;
    emit hasMoreChanged();
}

}  // namespace brelk::desktop
