#pragma once

// The kinds of tab the shell opens and how a key becomes a tab: session, file
// (an image tab for pictures), flow, git, board, active flows, settings,
// subagent, an archived session read-only, terminal, routine and hook editors and
// routine history; the history tab is the shell's own. Any other kind is refused
// with "Unknown tab type.".
//
//     ShellTabKinds kinds(log, autostart, link, drafts);   // the link also carries the terminals'
//     traffic ShellViewModel shell(paths, link, store, log,
//                          {.Create = kinds.Factory(), .PruneDrafts = kinds.DraftPruner()});
//     kinds.Attach(&shell);
//
// Interface thread only.

#include <spdlog/logger.h>

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "brelk/desktop/autostart.hpp"
#include "brelk/desktop/shell_link.hpp"
#include "session_tab_builder.hpp"
#include "shell_roles.hpp"
#include "text_file_draft_store.hpp"

namespace brelk::desktop {

class ShellViewModel;

class ShellTabKinds {
  public:
    using Made = Result<std::unique_ptr<TabViewModel>>;

    // `autostart`: the start-at-sign-in registration the settings tab changes; none
    // registers nothing. Without `terminals` terminal tabs never connect to their output.
    // `drafts`: where text tabs keep unsaved buffers; none keeps none.
    explicit ShellTabKinds(std::shared_ptr<spdlog::logger> log,
                           std::shared_ptr<IAutostart> autostart = nullptr,
                           std::weak_ptr<ITerminalTransport> terminals = {},
                           std::shared_ptr<const TextFileDraftStore> drafts = nullptr)
        : log_(std::move(log)),
          autostart_(autostart ? std::move(autostart) : std::make_shared<DisabledAutostart>()),
          terminals_(std::move(terminals)),
          drafts_(std::move(drafts)) {}

    // The shell the tabs serve; until then every key is refused.
    void Attach(ShellViewModel* shell) { shell_ = shell; }
    // Create, as the shell's tab factory; this object outlives the shell.
    CreateTab Factory();
    // The shell's pruning of old drafts: those last written more than `days` days ago go,
    // never those of the open files. Nothing without a draft store.
    std::function<void(int days, const std::vector<std::string>& openFiles)> DraftPruner() const;

    Made Create(const TabKey& key);
    // The session host of session, flow and git tabs: the shell's project, send,
    // restart, indicators, agent logs, provider settings and subagent lists.
    SessionTabBuilder CreateSessionHost() const;
    Made CreateGitTab();
    // The project's board and peer messages, as session "user".
    Made CreateBoardTab();
    // The host's terminal of the id, or a 120 × 32 terminal in the project root.
    Made CreateTerminalTab(const std::string& id);
    Made CreateRoutineEditor(const std::string& id);
    Made CreateHookEditor(const std::string& id);

  private:
    QPointer<ShellViewModel> shell_;
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<IAutostart> autostart_;
    std::weak_ptr<ITerminalTransport> terminals_;
    std::shared_ptr<const TextFileDraftStore> drafts_;
};

}  // namespace brelk::desktop
