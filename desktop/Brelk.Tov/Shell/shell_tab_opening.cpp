// The shell's tabs, opened and arranged: made from their keys, opened, new sessions and
// terminals, flows, moved, selected and the back and forward history.

#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

// Makes the tab without adding it to the strip; KnownTab does that. The git tab, once there is
// one, and the history tab are handed out again instead of made anew, so closing and reopening
// them keeps the same object.
Result<TabViewModel*> ShellViewModel::Create(const TabKey& key) {
    if (key.Kind == "git" && git_) return git_.data();
    if (key.Kind == "history") return static_cast<TabViewModel*>(history_tab_);
    if (!create_)
        return std::unexpected(Error::parse(std::string(TovText::Get(tov_keys::UnknownTabType))));
    auto made = create_(key);
    if (!made) return std::unexpected(made.error());
    // Ownership passes from the returned pointer to the shell as Qt parent, until RemoveTab takes
    // the tab out again.
    TabViewModel* tab = made->release();
    tab->setParent(this);
    // The connection message may have been set before this tab existed, so a new tab is given the
    // current one here.
    if (auto* session = dynamic_cast<SessionTabRole*>(tab))
        session->SetConnectionStatus(connection_message_);
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab))
        flow->SetConnectionMessage(connection_message_);
    if (auto* git = dynamic_cast<GitTabRole*>(tab)) git->SetConnectionMessage(connection_message_);
    Update(*tab);
    return tab;
}

// Returns the open tab if there is one, otherwise makes and appends it. It neither selects the tab
// nor touches the workspace, and a failed creation leaves the strip as it was.
Result<TabViewModel*> ShellViewModel::KnownTab(const TabKey& key) {
    if (TabViewModel* open = tabs_.Find(key)) return open;
    auto tab = Create(key);
    if (!tab) return tab;
    tabs_.Append(*tab);
    return tab;
}

// The project's root is the id of the key, so each project has its own tab of this kind.
void ShellViewModel::OpenProjectTab(const char* kind) {
    if (!Root().empty()) Open({kind, Root()}, {});
}

// Also serves tabs that are already open: they are selected and activated again. The order
// matters, since the workspace must hold the key before it is saved and Activate works on the tab
// that Select has just shown. An inactive subagent is not opened, and done still runs.
void ShellViewModel::Open(const TabKey& key, Done done) {
    if (subagents_->IsInactive(key)) {
        if (done) done();
        return;
    }
    auto tab = KnownTab(key);
    if (!tab) {
        if (logger_) logger_->warn("TOV tab not opened: {}", key.Kind);
        ReportFault(tab.error().message);
        if (done) done();
        return;
    }
    workspace_.Open(key);
    Select(*tab);
    SaveOrReport();
    Activate(std::move(done));
}

// Asks the host for a session and opens it when the reply names one. Without a project it just
// runs done.
void ShellViewModel::New(Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    // The new session needs the host: until it answers, the rail says that it waits.
    const QString waiting = TovText::Text(tov_keys::WaitingForHost);
    if (connected_) rail_->setNotice(waiting);
    Send(tov::TovCommand::For(root, tov::verbs::new_session),
         [this, root, waiting, done = std::move(done)](const tov::CommandReply& reply) {
             // Cleared just when the rail still shows this very notice, so a fault that came up
             // meanwhile stays visible.
             if (rail_->faultIsNotice() && rail_->fault() == waiting) rail_->setFault({});
             // An error is kept quiet when the session will open all the same. With an id and the
             // same project the session opens unreported; with an id but another project selected
             // by now, the error is reported.
             if (reply.error && !(root == Root() && reply.id)) ReportFault(reply);
             OpenReplied(root, reply, done);
         });
}

// The project may have changed while the request was under way, and a session of the earlier one
// is then not opened in the current one.
void ShellViewModel::OpenReplied(const std::string& root, const tov::CommandReply& reply,
                                 Done done) {
    if (root == Root() && reply.id) {
        Open({"session", *reply.id}, std::move(done));
        return;
    }
    if (done) done();
}

// Unlike New, a reply with a non-empty error ends here even if it carries an id, and no waiting
// notice is shown.
void ShellViewModel::NewSessionInWorktreeAsync(const std::string& workingDirectory,
                                               const std::string& title, Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    auto command = tov::TovCommand::For(root, tov::verbs::new_session);
    command.working_directory = workingDirectory;
    command.title = title;
    Send(command, [this, root, done = std::move(done)](const tov::CommandReply& reply) {
        if (reply.error && !reply.error->empty()) {
            ReportFault(reply);
            if (done) done();
            return;
        }
        OpenReplied(root, reply, done);
    });
}

void ShellViewModel::openTerminal() {
    if (!Root().empty()) OpenTerminalInAsync(Root(), projectName().toStdString(), {});
}

// Creates the terminal on the host first and makes its tab from the reply. The root is remembered
// so that a reply arriving after a project change opens nothing.
void ShellViewModel::OpenTerminalInAsync(const std::string& workingDirectory,
                                         const std::string& title, Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    auto command = tov::TovCommand::For(root, tov::verbs::terminal_create);
    command.terminal_create = tov::TerminalCreateRequest{.working_directory = workingDirectory,
                                                         .title = title,
                                                         .shell = std::nullopt,
                                                         .cols = 120,
                                                         .rows = 32};
    Send(command, [this, root, done = std::move(done)](const tov::CommandReply& reply) {
        auto finish = [done] {
            if (done) done();
        };
        // An error that is present but empty does not count as a failure.
        if (reply.error && !reply.error->empty()) {
            ReportFault(reply);
            return finish();
        }
        if (root != Root() || !reply.terminal) return finish();
        const TabKey key{"terminal", reply.terminal->id};
        // A tab for this terminal may have been opened before the reply came, so that one is shown
        // instead of a second.
        if (tabs_.Find(key) != nullptr) return Open(key, finish);
        // Kept before the tab is made, so that TerminalInfo can describe the terminal while the
        // snapshot does not list it yet.
        created_terminals_.push_back(*reply.terminal);
        auto tab = KnownTab(key);
        if (!tab) {
            ReportFault(tab.error().message);
            return finish();
        }
        // The same steps as in Open, taken here because the tab is already at hand.
        workspace_.Open(key);
        Select(*tab);
        SaveOrReport();
        Activate(finish);
    });
}

// The snapshot is asked first, so once it lists a terminal its data replaces what the creation
// reply said. The result is a copy, or nothing for an unknown id.
std::optional<tov::TerminalSessionInfo> ShellViewModel::TerminalInfo(const std::string& id) const {
    if (snapshot_) {
        const auto found =
            std::ranges::find(snapshot_->terminals, id, &tov::TerminalSessionInfo::id);
        if (found != snapshot_->terminals.end()) return *found;
    }
    const auto created = std::ranges::find(created_terminals_, id, &tov::TerminalSessionInfo::id);
    if (created != created_terminals_.end()) return *created;
    return std::nullopt;
}

// Opens the new flow when the reply carries a non-empty path and the project is still the same. A
// reply with neither error nor usable path ends quietly with done.
void ShellViewModel::CreateFlowAsync(Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    const std::string root = Root();
    Send(tov::TovCommand::For(root, tov::verbs::flow_create),
         [this, root, done = std::move(done)](const tov::CommandReply& reply) {
             if (reply.error && !reply.error->empty()) {
                 ReportFault(reply);
             } else if (root == Root() && reply.flow_path && !reply.flow_path->empty()) {
                 OpenFlow(*reply.flow_path, done);
                 return;
             }
             if (done) done();
         });
}

void ShellViewModel::OpenRoutineTab(const TabKey& key, Done done) {
    // A history tab that is already open may still show the details of a run, so these are closed
    // before it is shown again. When no such tab is open, the cast of null does nothing.
    if (key.Kind == "routine-history")
        if (auto* history = dynamic_cast<RunHistoryTabRole*>(tabs_.Find(key)))
            history->CloseDetails();
    Open(key, std::move(done));
}

void ShellViewModel::OpenProvidersAsync(const std::optional<std::string>& connection, Done done) {
    Open({"settings", "settings"}, std::move(done));
    // Open has selected the tab by now; its activation waits for the catalog first.
    if (auto* settings = dynamic_cast<SettingsTabRole*>(active_tab_.data()))
        settings->ShowProviders(connection);
}

// The worktree is selected in the continuation of Open, after the git tab's activation has ended.
// The tab is held weakly because it may be gone by then.
void ShellViewModel::SelectWorktreeFromRailAsync(const std::string& worktree, Done done) {
    if (Root().empty() || !git_) {
        if (done) done();
        return;
    }
    const QPointer<TabViewModel> git = git_;
    Open({"git", Root()}, Guarded(this, [git, worktree, done = std::move(done)] {
             auto* role = dynamic_cast<GitTabRole*>(git.data());
             if (role == nullptr) {
                 if (done) done();
                 return;
             }
             role->SelectWorktreeAsync(worktree, done);
         }));
}

void ShellViewModel::OpenGitDiskFromRailAsync(Done done) {
    auto* role = dynamic_cast<GitTabRole*>(git_.data());
    if (Root().empty() || role == nullptr) {
        if (done) done();
        return;
    }
    // Chosen before Open, so that a load started by the activation finds the disk view already
    // set. Activation loads nothing while disconnected or once another tab is shown, so the
    // continuation asks for the load again.
    if (!role->ShowsDisk()) role->ShowDisk();
    const QPointer<TabViewModel> git = git_;
    Open({"git", Root()}, Guarded(this, [git, done = std::move(done)] {
             if (auto* loaded = dynamic_cast<GitTabRole*>(git.data()))
                 loaded->EnsureLoadedAsync(done);
             else if (done)
                 done();
         }));
}

// An object that is null or not a tab turns into null in the cast, and MoveTab ignores it.
void ShellViewModel::moveTab(QObject* moved, QObject* target) {
    MoveTab(qobject_cast<TabViewModel*>(moved), qobject_cast<TabViewModel*>(target));
}

// The moved tab takes the target's index. In A B C D, moving A onto C gives from 0 and to 2, and
// both the saved keys and the strip become B C A D.
void ShellViewModel::MoveTab(TabViewModel* moved, TabViewModel* target) {
    const int from = moved ? tabs_.IndexOf(moved) : -1;
    const int to = target ? tabs_.IndexOf(target) : -1;
    if (from < 0 || to < 0 || from == to) return;
    std::vector<TabKey>& saved = workspace_.Tabs();
    // The saved list follows the strip; a key missing there is put back in place.
    if (const auto it = std::ranges::find(saved, moved->key()); it != saved.end()) saved.erase(it);
    // The saved list can be shorter than the strip, so the position is limited to its end: with
    // one key left and to at 2, the key goes in at 1.
    saved.insert(saved.begin() + std::min<std::size_t>(static_cast<std::size_t>(to), saved.size()),
                 moved->key());
    tabs_.Move(from, to);
    SaveOrReport();
}

// Goes through Open by key, so choosing a tab also records it, saves the workspace and loads the
// tab again.
void ShellViewModel::selectTab(QObject* tab) {
    if (auto* shown = qobject_cast<TabViewModel*>(tab)) Open(shown->key(), {});
}

void ShellViewModel::closeTab(QObject* tab) {
    if (auto* shown = qobject_cast<TabViewModel*>(tab)) Close(shown, {});
}

// Recording comes first because ShowTab raises the back and forward state, which has to reflect
// the new entry. Null shows no tab and adds nothing to the history.
void ShellViewModel::Select(TabViewModel* tab) {
    if (tab != nullptr) history_.Record(tab->key());
    ShowTab(tab);
}

void ShellViewModel::RaiseHistoryState() {
    emit canGoBackChanged();
    emit canGoForwardChanged();
}

// Shows the tab with ShowTab instead of Select, so that stepping through the history does not
// itself add an entry. Without a key, or when its tab is closed, just the state is raised again.
void ShellViewModel::ReturnTo(const std::optional<TabKey>& key, Done done) {
    TabViewModel* tab = key ? tabs_.Find(*key) : nullptr;
    if (tab == nullptr) {
        RaiseHistoryState();
        if (done) done();
        return;
    }
    workspace_.Open(*key);
    ShowTab(tab);
    SaveOrReport();
    Activate(std::move(done));
}

void ShellViewModel::OpenItem(const RailItem& item, std::function<void(Status)> done) {
    const auto& attention = item.Attention();
    // The project is switched before the tab is opened, since an item that needs attention may
    // belong to another one.
    if (attention && !TovPaths::PathComparer(attention->project, Root()))
        SelectProject(attention->project);
    const TabKey key = item.Tab();
    Open(key, Guarded(this, [this, key, attention, done = std::move(done)] {
             auto finish = [done] {
                 if (done) done(Status());
             };
             // Open may have failed, or another tab may have been shown while it loaded; jumping
             // then would act on the wrong tab.
             if (!attention || !active_tab_ || active_tab_->key() != key) return finish();
             if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data()))
                 return session->JumpAsync(attention->row, finish);
             if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data()))
                 return flow->RevealAttentionAsync(*attention, finish);
             finish();
         }));
}

// A read-only session opens as an archived tab without asking the host; any other is restored
// there first and then opened as a live session.
void ShellViewModel::OpenSaved(const tov::SavedSession& session, std::function<void(Status)> done) {
    if (session.read_only_reason) {
        // Stored before Open, so that FindReadOnlySession already knows the session when its tab
        // is created.
        read_only_sessions_[session.id] = session;
        if (!TovPaths::PathComparer(session.project, Root())) SelectProject(session.project);
        // Asked a second time because selecting the project may not have succeeded; the session is
        // then left unopened.
        if (!TovPaths::PathComparer(session.project, Root())) {
            if (done) done(Status());
            return;
        }
        Open({"archived", session.id}, [done] {
            if (done) done(Status());
        });
        return;
    }
    const std::int32_t generation = generation_;
    auto command = tov::TovCommand::For(session.project, tov::verbs::restore);
    command.session = session.id;
    Send(command,
         [this, generation, session, done = std::move(done)](const tov::CommandReply& reply) {
             auto finish = [done] {
                 if (done) done(Status());
             };
             // A reply is dropped when the generation has moved on since the command was sent, so
             // it cannot change the newer state.
             if (generation != generation_) return finish();
             if (reply.error) {
                 ReportFault(reply);
                 return finish();
             }
             // For the current project the reply's view is applied directly, if there is one. For
             // another project the shell switches first, and the check below confirms the switch
             // before the tab opens.
             if (TovPaths::PathComparer(session.project, Root())) {
                 if (reply.view) Apply(*reply.view);
             } else {
                 SelectProject(session.project);
             }
             if (!TovPaths::PathComparer(session.project, Root())) return finish();
             Open({"session", session.id}, finish);
         });
}

// Points into the stored entry instead of copying it, so use the result at once and do not keep
// it. Null means that OpenSaved has stored no entry for the id.
const tov::SavedSession* ShellViewModel::FindReadOnlySession(const std::string& id) const {
    const auto found = read_only_sessions_.find(id);
    return found == read_only_sessions_.end() ? nullptr : &found->second;
}

}  // namespace brelk::desktop
