#pragma once

// What the shell calls on the tabs. A tab class takes on the roles of its kind beside
// TabViewModel (a session tab is a TabViewModel and a SessionTabRole); the shell finds them
// with dynamic_cast. Every asynchronous call completes on the interface thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

class FlowCatalog;
class SubagentBrowser;

using Done = std::function<void()>;

// A session tab, or the agent pane of a flow or git tab.
class SessionTabRole {
  public:
    virtual ~SessionTabRole() = default;
    // Whether the tab has received a session of its own yet.
    virtual bool HasSession() const = 0;
    // Whether its session runs a routine.
    virtual bool IsRoutineSession() const = 0;
    virtual void Apply(const tov::SessionView& session) = 0;
    virtual void UpdateProviders(const tov::ProviderState& providers) = 0;
    virtual void UpdateHooks(const std::vector<tov::SessionHookView>& hooks) = 0;
    // Reads what changed in the feed.
    virtual void LoadAsync(Done done) = 0;
    // The next load reads the feed again.
    virtual void ForgetFeedRevision() = 0;
    virtual void SetConnectionStatus(const QString& message) = 0;
    // The agent behind its session, once known.
    virtual std::optional<std::string> AgentId() const { return std::nullopt; }
    // Shows the feed row of an attention.
    virtual void JumpAsync(std::int32_t row, Done done) {
        (void)row;
        if (done) done();
    }
    // Puts a file path into the composer; whether it did.
    virtual bool InsertFilePath(const QString& path) {
        (void)path;
        return false;
    }
};

// A tab that follows an agent session's feed after each snapshot it is given: a session tab, a
// flow tab's agent pane, the Git tab's agent pane while it is open.
class FeedFollowerRole {
  public:
    virtual ~FeedFollowerRole() = default;
    // A snapshot on its way moves the feed of `session` to `count` rows at `revision`: when the
    // tab follows that feed, the rows its load will read may be read now.
    virtual void ReadAhead(const std::string& session, std::int32_t count,
                           std::int64_t revision) = 0;
};

class FlowTabRole {
  public:
    virtual ~FlowTabRole() = default;
    virtual std::string FlowPath() const = 0;
    // Its own message and its agent session's.
    virtual void SetConnectionMessage(const QString& message) = 0;
    // Of its agent session.
    virtual void ForgetFeedRevision() = 0;
    virtual void ApplyRun(const tov::FlowRunView* run) = 0;
    virtual void ApplyAgentSession(const tov::SessionView* session,
                                   const std::optional<tov::ProviderState>& providers) = 0;
    virtual void ApplyTriggers(const std::vector<tov::FlowTriggerView>& triggers) = 0;
    virtual void LoadActiveAsync(Done done) = 0;
    virtual void Dispose() = 0;
    // Reads the flow again from the project's flow files.
    virtual void Refresh(const std::shared_ptr<FlowCatalog>& catalog, Done done) {
        (void)catalog;
        if (done) done();
    }
    // What the tab loads when it is shown while connected.
    virtual void ActivateAsync(Done done) {
        if (done) done();
    }
    virtual void RevealAttentionAsync(const tov::Attention& attention, Done done) {
        (void)attention;
        if (done) done();
    }
    // The agent of its embedded session, once known.
    virtual std::optional<std::string> AgentId() const { return std::nullopt; }
};

class SettingsTabRole {
  public:
    virtual ~SettingsTabRole() = default;
    // After a reconnection every page loads again on its next activation.
    virtual void ResetAfterReconnect() = 0;
    virtual void UpdateRounds(const std::vector<std::string>& rounds) = 0;
    virtual void RefreshVersions() = 0;
    virtual void ApplyTrust(bool trusted) = 0;
    virtual void ApplyProviders(const tov::ProviderState& providers) = 0;
    // Whether the usage section is the one shown.
    virtual bool ShowsUsage() const = 0;
    virtual void OnUsageRevision(std::int64_t revision, bool visible) = 0;
    virtual void Dispose() = 0;
    // What the shown section loads when the tab is activated: the provider
    // catalog, then the page of the section; stops once `token` is cancelled.
    virtual void ActivateAsync(const common::CancellationToken& token, Done done) {
        (void)token;
        if (done) done();
    }
    // Shows the providers section, at the connection when one is given.
    virtual void ShowProviders(const std::optional<std::string>& connection) { (void)connection; }
};

class GitTabRole {
  public:
    virtual ~GitTabRole() = default;
    virtual void Apply(const tov::ProjectView& view, bool paneShown) = 0;
    virtual void Reconnected() = 0;
    virtual void SetConnectionMessage(const QString& message) = 0;
    // The tab keeps the project's file statuses up to date itself.
    virtual bool TracksRepository() const = 0;
    virtual void EnsureLoadedAsync(Done done) = 0;
    // The tab or the rail's Git pane came into view again, or the window regained the
    // focus: a loaded tab reads the repository again (files may have changed outside).
    virtual void ReadAgainAsync() {}
    virtual void Dispose() = 0;
    // Selects the worktree card of this folder.
    virtual void SelectWorktreeAsync(const std::string& worktree, Done done) {
        (void)worktree;
        if (done) done();
    }
    virtual bool ShowsDisk() const { return true; }
    // Switches to the disk view (and retitles the tab).
    virtual void ShowDisk() {}
    // The worktree (its folder; empty for none) the tab shows once it lists the repository,
    // when it is still there: the one it showed before. `shown` hears of every worktree the
    // tab shows from then on.
    virtual void RestoreWorktree(const std::string& worktree,
                                 std::function<void(const std::string&)> shown) {
        (void)worktree;
        (void)shown;
    }
};

// Tabs that take the whole snapshot: board, active flows, routine history, terminal.
class SnapshotTabRole {
  public:
    virtual ~SnapshotTabRole() = default;
    virtual void Apply(const tov::ProjectView& view) = 0;
};

class BoardTabRole {
  public:
    virtual ~BoardTabRole() = default;
    // Forgets the board and message revisions it has seen.
    virtual void ForgetSeenRevisions() = 0;
    virtual void RefreshActiveAsync(Done done) {
        if (done) done();
    }
};

// Routine-history and active-flows tabs: a paged run history.
class RunHistoryTabRole {
  public:
    virtual ~RunHistoryTabRole() = default;
    virtual void LoadFirstPageAsync(Done done) = 0;
    // Closes the details view of a run.
    virtual void CloseDetails() = 0;
};

// Routine and hook editors: they list the project's flow files.
class FlowPathsTabRole {
  public:
    virtual ~FlowPathsTabRole() = default;
    virtual void UpdateFlowPaths(const std::vector<std::string>& paths) = 0;
};

// The read-only tab of a subagent.
class SubagentTabRole {
  public:
    virtual ~SubagentTabRole() = default;
    // Reads the subagent's history.
    virtual void LoadAsync(Done done) = 0;
    // The browser of its own children; null when the catalog has none.
    virtual SubagentBrowser* Browser() const = 0;
};

// The read-only tab of an archived session that cannot run again.
class ArchivedSessionTabRole {
  public:
    virtual ~ArchivedSessionTabRole() = default;
    // Reads the session's conversation.
    virtual void LoadAsync(Done done) = 0;
};

class TerminalTabRole {
  public:
    virtual ~TerminalTabRole() = default;
    // Ends the terminal on the host.
    virtual void KillAsync(std::function<void(Status)> done) = 0;
    // Whether the tab shows the host's terminal of that id now (a restart moves it on).
    virtual bool HoldsTerminal(const std::string& id) const = 0;
};

class HookEditorTabRole {
  public:
    virtual ~HookEditorTabRole() = default;
    virtual void UpdateProviders(const tov::ProviderState& providers) = 0;
};

class TextFileTabRole {
  public:
    virtual ~TextFileTabRole() = default;
    virtual bool IsModified() const = 0;
    virtual std::string FilePath() const = 0;
    virtual void DiscardChanges() = 0;
    // True when written; false when the file changed on disk and nothing was written.
    virtual void SaveAsync(std::function<void(Result<bool>)> done) = 0;
    virtual void PersistDraft() = 0;
    virtual void ReportSaveFailure(const Error& error) = 0;
    // Looks (on a worker) whether the file is still on disk, after the project's files changed.
    virtual void CheckOnDiskAsync() = 0;
};

}  // namespace brelk::desktop
