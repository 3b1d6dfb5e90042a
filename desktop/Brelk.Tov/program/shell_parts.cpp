#include "shell_parts.hpp"

#include <algorithm>

#include "brelk/desktop/tov_update_service.hpp"
#include "project_files_view_model.hpp"

namespace brelk::desktop {

namespace {
ShellUpdateState state_of(const UpdateSnapshot& snapshot) {
    return {static_cast<int>(snapshot.Status), snapshot.Version};
}
}  // namespace

RailForShell::RailForShell(RailViewModel::OpenItemAction openItem, std::shared_ptr<spdlog::logger> log)
    : indicators_(std::make_unique<SessionIndicators>()) {
    rail_ = std::make_unique<RailViewModel>(
        std::move(openItem), *indicators_,
        [log](const Error&) {
            if (log) log->warn("TOV rail navigation failed");
        },
        nullptr);
    QObject::connect(indicators_.get(), &SessionIndicators::changed, rail_.get(), &RailViewModel::UpdateIndicator);
}

RailForShell::~RailForShell() {
    // The rail holds the indicators by reference: it goes first.
    rail_.reset();
}

QObject* RailForShell::Object() { return rail_.get(); }
QString RailForShell::Fault() const { return rail_->fault(); }
void RailForShell::SetFault(const QString& fault) { rail_->setFault(fault); }
void RailForShell::Apply(const tov::ProjectView& view) { rail_->Apply(view); }
void RailForShell::Select(const std::string& root) { rail_->Select(root); }
void RailForShell::Highlight(const std::optional<TabKey>& key) { rail_->Highlight(key); }
int RailForShell::PaneMode() const { return rail_->paneModeValue(); }
QString RailForShell::SelectedFilePath() const { return rail_->files()->selectedFilePath(); }

bool RailForShell::Lists(const TabKey& key) const {
    for (const RailItemList* list : {rail_->waiting(), rail_->sessions(), rail_->flows()}) {
        if (std::ranges::any_of(list->items(), [&](const RailItem& item) { return item.Tab() == key; })) return true;
    }
    return false;
}

void RailForShell::ApplyGitRepo(const tov::GitRepoSnapshot& repo) {
    rail_->files()->ApplyGitStatuses(repo.main_statuses);
    rail_->UpdateLocalBranches(repo.local_branches);
}

void RailForShell::Dispose() { rail_->Dispose(); }

ShellUpdateState UpdatesForShell::Current() const { return state_of(updates_.Current()); }

int UpdatesForShell::Subscribe(std::function<void(ShellUpdateState)> changed) {
    return static_cast<int>(
        updates_.SubscribeChanged([changed = std::move(changed)](const UpdateSnapshot& s) { changed(state_of(s)); }));
}

void UpdatesForShell::Unsubscribe(int id) { updates_.UnsubscribeChanged(static_cast<std::size_t>(id)); }

void UpdatesForShell::ApplyAndRestart() { (void)updates_.ApplyAndRestart(); }

CreateTab UnknownTabs() {
    return [](const TabKey&) -> Result<std::unique_ptr<ShellTab>> {
        return std::unexpected(Error::parse("Unknown tab type."));
    };
}

}  // namespace brelk::desktop
