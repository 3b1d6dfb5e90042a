#pragma once

// What the application object builds the shell with: the rail view model seen
// through the shell's rail role, the update service through its update role, and
// the tab factory, which knows no tab kind until their view models take the role.
//
//     auto rail = std::make_unique<RailForShell>(openItem, log);
//     ShellViewModel shell(paths, link, store, log, {.Create = UnknownTabs(), .Rail = std::move(rail)});

#include <functional>
#include <memory>
#include <mutex>
#include <spdlog/logger.h>

#include "rail_view_model.hpp"
#include "session_indicators.hpp"
#include "shell_roles.hpp"

namespace brelk::desktop {

class TovUpdateService;

class RailForShell final : public ShellRail {
  public:
    RailForShell(RailViewModel::OpenItemAction openItem, std::shared_ptr<spdlog::logger> log);
    ~RailForShell() override;

    RailViewModel& Rail() { return *rail_; }

    QObject* Object() override;
    QString Fault() const override;
    void SetFault(const QString& fault) override;
    void Apply(const tov::ProjectView& view) override;
    void Select(const std::string& root) override;
    void Highlight(const std::optional<TabKey>& key) override;
    int PaneMode() const override;
    QString SelectedFilePath() const override;
    bool Lists(const TabKey& key) const override;
    void ApplyGitRepo(const tov::GitRepoSnapshot& repo) override;
    void Dispose() override;

  private:
    std::unique_ptr<SessionIndicators> indicators_;
    std::unique_ptr<RailViewModel> rail_;
};

class UpdatesForShell final : public ShellUpdates {
  public:
    explicit UpdatesForShell(TovUpdateService& updates) : updates_(updates) {}

    ShellUpdateState Current() const override;
    int Subscribe(std::function<void(ShellUpdateState)> changed) override;
    void Unsubscribe(int id) override;
    void ApplyAndRestart() override;

  private:
    TovUpdateService& updates_;
};

// Fails every key with Parse "Unknown tab type.".
CreateTab UnknownTabs();

}  // namespace brelk::desktop
