#pragma once

// The finished runs of one scope (a project, optionally narrowed to one flow file and one
// routine), newest first: read from the host page by page with "flow-recent" (40 runs a
// page; the request asks for 41 to learn whether more exist), merged with runs that finish
// while the list is shown (every snapshot's runs go to ObserveCompleted), and the details of
// one opened run with its log.
//
//     FlowRunHistoryViewModel history(TovCommand::For(root, "flow-recent"), send, openFlow);
//     history.LoadPageAsync(0, done);          // on activation and Refresh
//     history.ObserveCompleted(run);           // each run of each snapshot
//
// Only the reply of the latest page request is applied; a run that finishes during a reload
// survives it. Paths are compared with TovPaths::PathComparer. Interface thread only; a reply
// that comes after the view model is gone does nothing.

#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "active_run_item.hpp"
#include "async_command.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "flow_run_details_view_model.hpp"
#include "observable_list.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class FlowRunHistoryViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::ListModelBase* runs READ runs CONSTANT FINAL)
    Q_PROPERTY(bool hasRuns READ hasRuns NOTIFY hasRunsChanged FINAL)
    Q_PROPERTY(bool hasMore READ hasMore WRITE SetHasMore NOTIFY hasMoreChanged FINAL)
    Q_PROPERTY(QString fault READ fault WRITE SetFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(brelk::desktop::FlowRunDetailsViewModel* details READ details WRITE SetDetails NOTIFY
                   detailsChanged FINAL)
    Q_PROPERTY(bool hasDetails READ hasDetails NOTIFY hasDetailsChanged FINAL)
    Q_PROPERTY(bool canEditFlow READ canEditFlow CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* openCommand READ openCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* closeCommand READ closeCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* moreCommand READ moreCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* editSelectedFlowCommand READ editSelectedFlowCommand
                   CONSTANT FINAL)

  public:
    using Done = std::function<void()>;
    // Opens a flow file in the flow editor; `done` once it is shown.
    using EditFlow = std::function<void(const std::string& path, Done done)>;
    static constexpr int kPage = 40;

    // `query`: "flow-recent" for the scope's project, with the flow path and routine id that
    // narrow it, or without. Without `editFlow` the details offer no Edit flow.
    FlowRunHistoryViewModel(tov::TovCommand query, SendCommand send, EditFlow editFlow = {},
                            QObject* parent = nullptr);

    const ObservableList<ActiveRunItem>& Runs() const noexcept { return *runs_; }
    ListModelBase* runs() const { return runs_; }
    bool hasRuns() const { return runs_->size() > 0; }
    bool hasMore() const noexcept { return has_more_; }
    const QString& fault() const noexcept { return fault_; }
    FlowRunDetailsViewModel* details() const { return details_; }
    bool hasDetails() const { return details_ != nullptr; }
    bool canEditFlow() const { return bool(edit_flow_); }
    // How an opened run's flow is read to name its nodes in the run's result.
    void SetFlowReader(FlowCatalogReader::ReadText readFlow) { read_flow_ = std::move(readFlow); }
    // How many of the host's runs the list covers: the Offset of the next page.
    int LoadedCount() const noexcept { return loaded_; }
    const tov::TovCommand& Query() const noexcept { return query_; }

    UiCommand* openCommand() const { return open_; }
    UiCommand* closeCommand() const { return close_; }
    UiCommand* moreCommand() const { return more_; }
    UiCommand* editSelectedFlowCommand() const { return edit_selected_flow_; }

    // Reads one page from `offset`; 0 reloads the list from its start.
    void LoadPageAsync(int offset, Done done = {});
    // Merges one run of a snapshot: a finished run of the scope not listed yet.
    void ObserveCompleted(const tov::FlowRunView& run);
    // Opens a run of the scope and reads the first page of its log.
    void OpenAsync(const ActiveRunItem& item, Done done = {});
    // Back to the list.
    void ShowList();
    // Whether the run belongs to the scope.
    bool Matches(const tov::FlowRunView& run) const;

  signals:
    void hasRunsChanged();
    void hasMoreChanged();
    void faultChanged();
    void detailsChanged();
    void hasDetailsChanged();

  private:
    void ApplyPage(int offset, const tov::CommandReply& reply);
    void SetFault(const QString& fault);
    void SetHasMore(bool more);
    void SetDetails(FlowRunDetailsViewModel* details);

    tov::TovCommand query_;
    SendCommand send_;
    EditFlow edit_flow_;
    FlowCatalogReader::ReadText read_flow_;
    ObservableList<ActiveRunItem>* runs_;
    bool has_more_ = false;
    QString fault_;
    FlowRunDetailsViewModel* details_ = nullptr;
    std::uint64_t generation_ = 0;
    int in_flight_ = 0;
    std::vector<ActiveRunItem> finished_during_load_;
    int loaded_ = 0;
    AsyncCommand* open_;
    UiCommand* close_;
    AsyncCommand* more_;
    AsyncCommand* edit_selected_flow_;
};

}  // namespace brelk::desktop
