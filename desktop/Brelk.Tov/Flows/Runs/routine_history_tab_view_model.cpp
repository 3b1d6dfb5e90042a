#include "routine_history_tab_view_model.hpp"

#include <filesystem>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "routine_presentation.hpp"

namespace brelk::desktop {

namespace {

tov::TovCommand HistoryQuery(const tov::FlowTriggerView& routine) {
    auto query = tov::TovCommand::For(routine.project, tov::verbs::flow_recent);
    query.flow_path = routine.flow_path;
    query.trigger_id = routine.id;
    return query;
}

}  // namespace

std::string RoutineHistoryTabViewModel::RelativePath(const std::string& path,
                                                     const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(path).lexically_normal();
    const fs::path base = fs::path(folder).lexically_normal();
    if (!target.is_absolute() || !base.is_absolute() || target.root_name() != base.root_name())
        return path;
    std::vector<std::string> to;
    std::vector<std::string> from;
    for (const auto& part : target.relative_path())
        if (!part.empty()) to.push_back(part.string());
    for (const auto& part : base.relative_path())
        if (!part.empty()) from.push_back(part.string());
    std::size_t common = 0;
    while (common < to.size() && common < from.size() &&
           TovPaths::PathComparer(to[common], from[common]))
        ++common;
    fs::path relative;
    for (std::size_t i = common; i < from.size(); ++i) relative /= "..";
    for (std::size_t i = common; i < to.size(); ++i) relative /= to[i];
    return relative.empty() ? std::string(".") : relative.string();
}

RoutineHistoryTabViewModel::RoutineHistoryTabViewModel(tov::FlowTriggerView routine,
                                                       SendCommand send,
                                                       FlowRunHistoryViewModel::EditFlow openFlow,
                                                       QObject* parent)
    : TabViewModel({"routine-history", routine.id}, RoutinePresentation::Title(routine), parent),
      routine_(std::move(routine)),
      relative_path_(ToQString(RelativePath(routine_.flow_path, routine_.project))),
      open_flow_(std::move(openFlow)),
      history_(new FlowRunHistoryViewModel(HistoryQuery(routine_), std::move(send), {}, this)) {
    refresh_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) { LoadRecentAsync(std::move(done)); },
        this);
    edit_flow_ = new AsyncCommand(
        [this](const QVariant&, AsyncCommand::Done done) {
            if (!open_flow_) return done();
            open_flow_(routine_.flow_path, std::move(done));
        },
        this);
}

void RoutineHistoryTabViewModel::LoadRecentAsync(Done done) {
    history_->LoadPageAsync(0, std::move(done));
}

void RoutineHistoryTabViewModel::Apply(const tov::ProjectView& view) {
    for (const tov::FlowTriggerView& trigger : view.triggers) {
        if (trigger.id != routine_.id) continue;
        setTitle(RoutinePresentation::Title(trigger));
        break;
    }
    for (const tov::FlowRunView& run : view.flows) history_->ObserveCompleted(run);
}

}  // namespace brelk::desktop
