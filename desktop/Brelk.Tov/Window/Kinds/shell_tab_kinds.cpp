/*
 * Turns a tab key, made of a kind and an id, into the view model of that tab, wired to the shell
 * it belongs to. Create chooses by the text of the kind and leaves the kinds with more set-up to
 * their own Create methods, which use the shell untested and so rely on Create having checked it.
 * CreateSessionHost bundles the sending, opening and draft parts that session, flow and git tabs
 * take whole, while some other kinds borrow just its Send. Callbacks may run long after the tab
 * was made, so they test the shell again when called. A failure comes back as an error in the
 * result, with no tab.
 */
#include "shell_tab_kinds.hpp"

#include <chrono>

#include "active_flows_tab_view_model.hpp"
#include "archived_session_tab_view_model.hpp"
#include "board_tab_view_model.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "file_tab_view_model.hpp"
#include "flow_catalog_reader.hpp"
#include "flow_tab_view_model.hpp"
#include "git_shell_tab.hpp"
#include "git_tab_view_model.hpp"
#include "hook_editor_tab_view_model.hpp"
#include "hook_rail.hpp"
#include "image_preview.hpp"
#include "markdown_blocks.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "routine_history_tab_view_model.hpp"
#include "routine_rail.hpp"
#include "session_shell_tab.hpp"
#include "settings_view_model.hpp"
#include "shell_functions.hpp"
#include "shell_hook_rail.hpp"
#include "shell_routine_rail.hpp"
#include "shell_view_model.hpp"
#include "subagent_tab_view_model.hpp"
#include "terminal_link.hpp"
#include "terminal_tab_view_model.hpp"
#include "text_file_shell_tab.hpp"

namespace brelk::desktop {

namespace {

Error Unknown() { return Error::parse(std::string(TovText::Get(tov_keys::UnknownTabType))); }

// Takes ownership of a tab fresh from `new` and wraps it as the success value, so the pointer
// passed in must have no other owner.
template <class Tab>
ShellTabKinds::Made Made(Tab* tab) {
    return std::unique_ptr<TabViewModel>(tab);
}

// The shell's opening of a flow file, for the run histories.
FlowRunHistoryViewModel::EditFlow OpenFlowOf(const QPointer<ShellViewModel>& shell) {
    // With the shell gone `done` still runs, so a history waiting for the flow to open is not left
    // hanging.
    return [shell](const std::string& path, Done done) {
        if (shell)
            shell->OpenFlow(path, std::move(done));
        else if (done)
            done();
    };
}

// A stored routine or hook closes its editor, when the tab is still open.
template <class Editor, class Saved>
void CloseWhenSaved(const QPointer<ShellViewModel>& shell, Editor* editor, Saved saved) {
    // The shell is the connection's context, so the connection ends with the shell or with the
    // editor, whichever goes first. The editor is held by a guarded pointer and looked up among
    // the tabs, because the save may be reported after its tab was closed.
    QObject::connect(editor, saved, shell.data(), [shell, editor = QPointer<Editor>(editor)] {
        if (shell && editor && shell->Tabs().IndexOf(editor) >= 0) shell->Close(editor, {});
    });
}

}  // namespace

CreateTab ShellTabKinds::Factory() {
    // Captures `this`, so the returned function must not be called after this object is gone.
    return [this](const TabKey& key) { return Create(key); };
}

std::function<void(int, const std::vector<std::string>&)> ShellTabKinds::DraftPruner() const {
    // Holds its own copy of the drafts handle instead of `this`, and does nothing without a draft
    // store.
    return [drafts = drafts_](int days, const std::vector<std::string>& openFiles) {
        if (!drafts) return;
        // The open files' paths go along as the ones to keep, converted from UTF-8 to the text
        // type the store takes.
        std::vector<QString> keep;
        keep.reserve(openFiles.size());
        for (const auto& path : openFiles) keep.push_back(QString::fromStdString(path));
        drafts->PruneExpired(std::chrono::days(days), keep);
    };
}

// Needs a live shell: the root, the indicators and the paths are read from it at once, before any
// callback exists.
SessionTabBuilder ShellTabKinds::CreateSessionHost() const {
    // The theme's colours of a reply are read here first, before a worker renders with them.
    (void)MarkdownBlocks::Style();
    // This plain pointer serves the reads made during the call; the callbacks capture `shell_`
    // under the same name and test it on each run.
    ShellViewModel* shell = shell_;
    // Read once and copied into the host, so its project and its subagent lookups stay with this
    // root even if the shell later shows another one.
    const std::string root = shell->Root();
    return SessionTabBuilder{
        .Project = root,
        .Send =
            [shell = shell_](const tov::TovCommand& command, CommandDone done) {
                // A sender always gets an answer here: without the shell it is a cancelled error,
                // so a tab waiting for the reply can finish.
                if (!shell)
                    return done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
                shell->SendAsync(command, common::CancellationToken(), std::move(done));
            },
        .StartHost =
            [shell = shell_] {
                if (shell) shell->Watch();
            },
        .Indicators = &shell->Indicators(),
        .AgentLogPath = [paths = shell->Paths()](
                            const std::optional<std::string>& agent) -> std::optional<std::string> {
            // No agent means no log path, which is passed on as an empty optional.
            return agent ? paths.ExecutionLog(*agent) : std::nullopt;
        },
        .OpenProviders =
            [shell = shell_](std::optional<std::string> connection, std::function<void()> done) {
                if (shell)
                    shell->OpenProvidersAsync(connection, std::move(done));
                else if (done)
                    done();
            },
        .SubagentsFor = [shell = shell_, root](const std::string& sessionId) -> SubagentBrowser* {
            // Browsers are looked up by root and key; a session's own browser goes under the kind
            // "session" with the session's id.
            return shell ? shell->Subagents().Get(root, {"session", sessionId}) : nullptr;
        },
        .Drafts = drafts_ ? std::make_shared<const SessionDraftStore>(drafts_->folder()) : nullptr,
        .PrepareReply =
            [](const QString& text) {
                // As a reply's view renders it: its file names as links.
                return QVariant::fromValue(PreparedMarkdown::Of(text, true, false));
            },
    };
}

// Kinds are compared as exact text, and an unmatched one falls through to the same error that a
// missing shell gives.
ShellTabKinds::Made ShellTabKinds::Create(const TabKey& key) {
    if (!shell_) return std::unexpected(Unknown());
    ShellViewModel& shell = *shell_;
    const QPointer<ShellViewModel> guard = shell_;
    auto send = [guard](const tov::TovCommand& command, CommandDone done) {
        if (guard)
            guard->Send(command, [done = std::move(done)](tov::CommandReply reply) {
                // The shell's Send hands over a bare reply, while `done` takes a result; the reply
                // is wrapped here as its success value.
                done(std::move(reply));
            });
    };
    if (key.Kind == "session")
        return Made(new SessionShellTab(
            CreateSessionHost().CreateSession(key.Id, shell.connectionMessage())));
    if (key.Kind == "file") {
        // The path alone decides between picture and text, and only the text tab receives the
        // draft store.
        if (ImagePreview::SupportsPath(key.Id))
            return Made(new ImageFileTabViewModel(key.Id, log_));
        return Made(new TextFileShellTab(key.Id, log_, drafts_));
    }
    if (key.Kind == "flow") return Made(new FlowTabViewModel(key.Id, CreateSessionHost()));
    if (key.Kind == "git") return CreateGitTab();
    if (key.Kind == "board") return CreateBoardTab();
    if (key.Kind == "active-flows") {
        // A whole session host is built just to take its Send, which answers with a cancelled
        // error once the shell is gone.
        auto* tab =
            new ActiveFlowsTabViewModel(shell.Root(), CreateSessionHost().Send, OpenFlowOf(shell_));
        // The catalog may not be there yet; the history then starts without a flow reader.
        if (const auto& flows = shell.Rail().Catalog())
            tab->History().SetFlowReader(FlowCatalogReader::ReaderOf(flows));
        return Made(tab);
    }
    if (key.Kind == "settings")
        return Made(new SettingsViewModel(
            shell, DesktopPolicy(shell.Workspace(), autostart_, !shell.Paths().Portable())));
    if (key.Kind == "subagent") {
        // The same root serves the tab and the lookup of its browser, so both speak of one
        // project.
        const std::string root = shell.Root();
        return Made(new SubagentTabViewModel(key, root, send, shell.Subagents().Get(root, key),
                                             shell.Subagents().FindTitle(key)));
    }
    if (key.Kind == "archived") {
        const tov::SavedSession* saved = shell.FindReadOnlySession(key.Id);
        // An id the shell does not know gives a not-found error carrying that id, instead of an
        // empty tab.
        if (saved == nullptr) return std::unexpected(Error::not_found(key.Id));
        return Made(new ArchivedSessionTabViewModel(key, *saved, send));
    }
    if (key.Kind == "terminal") return CreateTerminalTab(key.Id);
    if (key.Kind == "routine-edit") return CreateRoutineEditor(key.Id);
    if (key.Kind == "hook-edit") return CreateHookEditor(key.Id);
    if (key.Kind == "routine-history") {
        const tov::FlowTriggerView* routine = shell.FindRoutine(key.Id);
        if (routine == nullptr) return std::unexpected(Error::not_found(key.Id));
        auto* tab =
            new RoutineHistoryTabViewModel(*routine, CreateSessionHost().Send, OpenFlowOf(shell_));
        if (const auto& flows = shell.Rail().Catalog())
            tab->History().SetFlowReader(FlowCatalogReader::ReaderOf(flows));
        return Made(tab);
    }
    return std::unexpected(Unknown());
}

ShellTabKinds::Made ShellTabKinds::CreateBoardTab() {
    const QPointer<ShellViewModel> guard = shell_;
    return Made(new BoardTabViewModel(
        shell_->Root(),
        [guard](const tov::TovCommand& command, CommandDone done) {
            if (guard)
                guard->Send(command, [done = std::move(done)](tov::CommandReply reply) {
                    done(std::move(reply));
                });
        },
        [guard](const std::string& id, Done done) {
            if (guard)
                guard->Open({"session", id}, std::move(done));
            else if (done)
                done();
        }));
}

ShellTabKinds::Made ShellTabKinds::CreateGitTab() {
    ShellViewModel& shell = *shell_;
    const QPointer<ShellViewModel> guard = shell_;
    GitTabCallbacks callbacks{
        .OpenSession =
            [guard](const std::string& id, Done done) {
                if (guard) guard->Open({"session", id}, std::move(done));
            },
        .OpenTerminal =
            [guard](const std::string& folder, const std::string& title, Done done) {
                if (guard) guard->OpenTerminalInAsync(folder, title, std::move(done));
            },
        .NewSessionInWorktree =
            [guard](const std::string& folder, const std::string& title, Done done) {
                if (guard) guard->NewSessionInWorktreeAsync(folder, title, std::move(done));
            },
        .OpenFile =
            [guard](const std::string& path, Done done) {
                if (guard) guard->OpenGitFileAsync(path, std::move(done));
            },
    };
    auto* git = new GitTabViewModel(CreateSessionHost(), std::move(callbacks));
    auto* tab = new GitShellTab(git);
    // The handler may use `git` freely, since it is the sender of the signal; `tab` is merely
    // compared by address and never dereferenced.
    QObject::connect(git, &GitTabViewModel::mainStatusesChanged, &shell,
                     [guard, tab, git](const std::vector<tov::GitFileStatus>& statuses,
                                       const std::optional<std::string>& unread) {
                         // Only the project's current git tab speaks for the files pane.
                         if (!guard || guard->Git() != tab) return;
                         guard->Rail().files()->ApplyGitStatuses(statuses, unread);
                         guard->Rail().UpdateLocalBranches(git->create()->LocalBranches());
                     });
    return Made(tab);
}

ShellTabKinds::Made ShellTabKinds::CreateTerminalTab(const std::string& id) {
    ShellViewModel& shell = *shell_;
    // A terminal the shell does not know yet gets a description made here: the project's root as
    // folder, its name as title, an empty shell and 120 columns by 32 rows.
    tov::TerminalSessionInfo info = shell.TerminalInfo(id).value_or(tov::TerminalSessionInfo{
        .id = id,
        .project = shell.Root(),
        .working_directory = shell.Root(),
        .title = shell.projectName().toStdString(),
        .shell = "",
        .cols = 120,
        .rows = 32,
    });
    const QPointer<ShellViewModel> guard = shell_;
    auto send = [guard](const tov::TovCommand& command, CommandDone done) {
        if (!guard) return done(std::unexpected(Error::cancelled(common::kCancelledMessage)));
        guard->SendAsync(command, common::CancellationToken(), std::move(done));
    };
    std::shared_ptr<TerminalLink> link;
    // When the terminals' owner is already gone the link stays null, and the tab is made without
    // one.
    if (!terminals_.expired()) link = std::make_shared<ShellTerminalLink>(terminals_);
    return Made(new TerminalTabViewModel(std::move(info), std::move(send), std::move(link)));
}

ShellTabKinds::Made ShellTabKinds::CreateRoutineEditor(const std::string& id) {
    ShellViewModel& shell = *shell_;
    std::optional<tov::FlowTriggerView> routine;
    // The id "new" opens an empty editor; any other id must name a stored routine.
    if (id != "new") {
        const tov::FlowTriggerView* found = ShellRoutineRail::Of(shell).Find(id);
        if (found == nullptr) return std::unexpected(Error::not_found(id));
        // Copied, so the editor does not depend on the rail's own entry staying in place while the
        // user edits.
        routine = *found;
    }
    auto* editor = new RoutineEditorTabViewModel(
        shell.Root(), std::move(routine), shell.ProjectFlowPaths(), ShellFunctions::SendOf(shell),
        ShellFunctions::OpenFlowOf(shell));
    // Connected before the tab is handed out, so no save can be missed.
    CloseWhenSaved(shell_, editor, &RoutineEditorTabViewModel::Saved);
    return Made(editor);
}

ShellTabKinds::Made ShellTabKinds::CreateHookEditor(const std::string& id) {
    ShellViewModel& shell = *shell_;
    std::optional<tov::SessionHookView> hook;
    if (id != "new") {
        const tov::SessionHookView* found = ShellHookRail::Of(shell).Find(id);
        if (found == nullptr) return std::unexpected(Error::not_found(id));
        hook = *found;
    }
    const auto& snapshot = shell.Snapshot();
    // The providers come from the latest snapshot; without a snapshot, or with one that carries
    // none, the editor gets a default, empty state.
    HookEditorCatalog catalog{shell.ProjectFlowPaths(), snapshot && snapshot->providers
                                                            ? *snapshot->providers
                                                            : tov::ProviderState{}};
    auto* editor = new HookEditorTabViewModel(shell.Root(), std::move(hook), std::move(catalog),
                                              ShellFunctions::SendOf(shell),
                                              ShellFunctions::OpenFlowOf(shell));
    if (const auto& flows = shell.Rail().Catalog())
        editor->SetFlowReader(FlowCatalogReader::ReaderOf(flows));
    CloseWhenSaved(shell_, editor, &HookEditorTabViewModel::Saved);
    return Made(editor);
}

}  // namespace brelk::desktop
