// The shell's tabs, shown and activated: the load of the shown tab, removing and disposing
// tabs, the subagents' tabs that end.

#include <algorithm>
#include <unordered_set>

#include "brelk/tov_contracts/verbs.hpp"
#include "rail_subagents.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

// Searches the sessions list and then, if nothing matched there, the waiting list. A match means
// equality of the whole key.
bool ShellViewModel::RailLists(const TabKey& key) const {
    const auto lists = [&](const RailItemList* list) {
        return std::ranges::any_of(list->items(),
                                   [&](const RailItem& item) { return item.Tab() == key; });
    };
    return lists(rail_->sessions()) || lists(rail_->waiting());
}

// Accepts null, which leaves no tab shown and clears the rail's highlight. The old tab is switched
// off before active_tab_ changes and the new one is switched on last, so two tabs are not marked
// active at once. It neither records history nor loads the tab: Select adds the record, and
// callers run Activate afterwards.
void ShellViewModel::ShowTab(TabViewModel* tab) {
    if (active_tab_) active_tab_->setIsActive(false);
    active_tab_ = tab;
    emit activeTabChanged();
    emit activeSessionChanged();
    emit canInsertSelectedFilePathChanged();
    rail_->Highlight(tab ? std::optional<TabKey>(tab->key()) : std::nullopt);
    emit showConnectionBannerChanged();
    emit showEmptyMessageChanged();
    RaiseHistoryState();
    if (tab) tab->setIsActive(true);
}

// Callbacks of the earlier activation keep copies of the old token, so cancelling it makes their
// StillCurrent checks fail. The new token lasts until the next activation or CancelActivation.
common::CancellationToken ShellViewModel::ResetActivation() {
    CancelActivation();
    activation_ = common::CancellationToken();
    return *activation_;
}

void ShellViewModel::CancelActivation() {
    if (activation_) activation_->cancel();
    activation_.reset();
}

// Both the token and the pointer are needed. ShowTab changes the shown tab without cancelling the
// token, while activating the same tab again changes the token but not the tab. The QPointer turns
// null once the tab is deleted.
bool ShellViewModel::StillCurrent(const QPointer<TabViewModel>& tab,
                                  const common::CancellationToken& token) const {
    return !token.is_cancelled() && tab && active_tab_ == tab;
}

// Works on whichever tab ShowTab left in active_tab_, so the tab has to be selected first. Tabs
// with a preparation step of their own run it and get the common load as its continuation; the
// others go to the load directly.
void ShellViewModel::Activate(Done done) {
    const QPointer<TabViewModel> tab = active_tab_;
    const common::CancellationToken token = ResetActivation();
    auto finish = [done] {
        if (done) done();
    };
    // With no tab shown, the previous activation has still been cancelled by the line above.
    if (!tab) return finish();
    // What some tabs prepare whatever the connection; the loads below need it.
    Done load = Guarded(this, [this, tab, token, finish] { ActivateLoad(tab, token, finish); });
    if (connected_ && tab == history_tab_) {
        history_tab_->Search(false, load);
        return;
    }
    if (auto* settings = dynamic_cast<SettingsTabRole*>(tab.data()); settings && connected_) {
        settings->ActivateAsync(token, load);
        return;
    }
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab.data())) {
        // The refresh may answer after another tab was shown, hence the new check, and the role is
        // cast again from the guarded pointer instead of reusing flow. A disconnected flow tab
        // still gets its catalog refresh, then ends in ActivateLoad, which loads nothing.
        Done activate = Guarded(this, [this, tab, token, load, finish] {
            if (!StillCurrent(tab, token)) return finish();
            auto* current = dynamic_cast<FlowTabRole*>(tab.data());
            if (connected_)
                current->ActivateAsync(load);
            else
                load();
        });
        if (const auto& catalog = rail_->Catalog())
            flow->Refresh(catalog, activate);
        else
            activate();
        return;
    }
    load();
}

// The first role that matches decides how the tab loads, and a tab with no matching role goes
// straight to focus. While disconnected, or when another tab has been shown meanwhile, nothing is
// loaded and done runs at once.
void ShellViewModel::ActivateLoad(QPointer<TabViewModel> tab, common::CancellationToken token,
                                  Done done) {
    auto finish = [done] {
        if (done) done();
    };
    if (!connected_ || !StillCurrent(tab, token)) return finish();
    // A load can finish late, so the tab is checked again here; otherwise it would take the focus
    // from the tab shown since.
    Done focus = Guarded(this, [this, tab, token, finish] {
        if (StillCurrent(tab, token))
            Focus(token, finish);
        else
            finish();
    });
    if (auto* subagent = dynamic_cast<SubagentTabRole*>(tab.data())) {
        // Watching starts after the load and just for a tab still shown. The focus step follows in
        // either case because it makes its own check.
        subagent->LoadAsync(Guarded(this, [this, tab, token, focus] {
            if (StillCurrent(tab, token))
                if (SubagentBrowser* browser =
                        dynamic_cast<SubagentTabRole*>(tab.data())->Browser())
                    browser->Watch();
            focus();
        }));
        return;
    }
    if (auto* archived = dynamic_cast<ArchivedSessionTabRole*>(tab.data())) {
        archived->LoadAsync(focus);
        return;
    }
    if (auto* history = dynamic_cast<RunHistoryTabRole*>(tab.data())) {
        history->LoadFirstPageAsync(focus);
        return;
    }
    if (auto* board = dynamic_cast<BoardTabRole*>(tab.data())) {
        board->RefreshActiveAsync(focus);
        return;
    }
    if (auto* git = dynamic_cast<GitTabRole*>(tab.data())) {
        // This read gets no continuation, so the focus waits for EnsureLoadedAsync alone.
        git->ReadAgainAsync();
        git->EnsureLoadedAsync(focus);
        return;
    }
    // The open command goes out before the load, and a failed reply ends the activation with
    // neither load nor focus. The kind is tested as well as the role, so a session role under
    // another kind sends no open command.
    if (dynamic_cast<SessionTabRole*>(tab.data()) != nullptr && tab->key().Kind == "session") {
        auto open = tov::TovCommand::For(Root(), tov::verbs::open);
        open.session = tab->key().Id;
        SendAsync(open, token,
                  Guarded(this, [this, tab, token, focus,
                                 finish](const Result<tov::CommandReply>& reply) {
                      if (!reply || !StillCurrent(tab, token)) return finish();
                      dynamic_cast<SessionTabRole*>(tab.data())->LoadAsync(focus);
                      MarkShownSessionSeen();
                  }));
        return;
    }
    focus();
}

// Takes the tab out of the workspace, the strip and the history, but leaves saving and activating
// to the caller. The result keeps the tab alive while a caller still needs it; dropping the last
// copy schedules the deletion. Null means the tab was not open or is one the shell keeps.
std::shared_ptr<TabViewModel> ShellViewModel::RemoveTab(TabViewModel* tab) {
    const int index = tabs_.IndexOf(tab);
    if (index < 0) return nullptr;
    // A git tab is not disposed here although DisposeTab could do it, because Create hands out the
    // same git_ again.
    if (dynamic_cast<SettingsTabRole*>(tab) != nullptr ||
        dynamic_cast<FlowTabRole*>(tab) != nullptr)
        DisposeTab(tab);
    workspace_.Close(tab->key());
    tabs_.RemoveAt(index);
    history_.Forget(tab->key());
    // The workspace has already closed the key, so Selected names the tab to show next. A selected
    // key without an open tab shows none. Select raises the history state through ShowTab, which
    // is why the other branch raises it itself.
    if (tab == active_tab_) {
        const auto& selected = workspace_.Current().Selected;
        Select(selected ? tabs_.Find(*selected) : nullptr);
    } else {
        RaiseHistoryState();
    }
    if (tab == git_ || tab == history_tab_) return nullptr;
    // Without this the shell would remain the Qt parent and could delete the tab as well.
    // deleteLater waits for the event loop, so signal handlers of the tab still running can return
    // first.
    tab->setParent(nullptr);
    return std::shared_ptr<TabViewModel>(tab, [](TabViewModel* t) { t->deleteLater(); });
}

void ShellViewModel::DisposeTab(TabViewModel* tab) {
    if (auto* settings = dynamic_cast<SettingsTabRole*>(tab)) settings->Dispose();
    if (auto* flow = dynamic_cast<FlowTabRole*>(tab)) flow->Dispose();
    if (auto* git = dynamic_cast<GitTabRole*>(tab)) git->Dispose();
}

// Gathers three groups: candidates whose id is no session of the view, subagent tabs whose root
// session is gone, and routine tabs whose trigger is gone. A tab gathered twice is skipped the
// second time, since RemoveTab no longer finds it. Returns whether the shown tab changed.
bool ShellViewModel::RemoveMissingTabs(const std::vector<QPointer<TabViewModel>>& candidates,
                                       const tov::ProjectView& view) {
    std::unordered_set<std::string> ids;
    for (const auto& session : view.sessions) ids.insert(session.id);
    std::vector<TabViewModel*> missing;
    for (const auto& tab : candidates)
        if (tab && tabs_.IndexOf(tab) >= 0 && !ids.contains(tab->key().Id)) missing.push_back(tab);
    for (TabViewModel* tab : tabs_.Items()) {
        const TabKey& key = tab->key();
        if (key.Kind == "subagent" && !ids.contains(RailSubagents::RootId(key)))
            missing.push_back(tab);
    }
    for (TabViewModel* tab : tabs_.Items()) {
        const TabKey& key = tab->key();
        const bool routine = key.Kind == "routine-history" || key.Kind == "routine-edit";
        // A routine tab with the id "new" stays open whatever the view's triggers are.
        if (!routine || key.Id == "new") continue;
        const bool listed =
            std::ranges::any_of(view.triggers, [&](const auto& t) { return t.id == key.Id; });
        if (!listed) missing.push_back(tab);
    }
    return RemoveTabs(missing);
}

// Saves the workspace once for the whole batch. True means that a removal selected another tab, or
// none, and that the caller still has to activate it.
bool ShellViewModel::RemoveTabs(const std::vector<TabViewModel*>& tabs) {
    if (tabs.empty()) return false;
    const QPointer<TabViewModel> before = active_tab_;
    for (TabViewModel* tab : tabs) RemoveTab(tab);
    SaveOrReport();
    return active_tab_ != before;
}

void ShellViewModel::UpdateSubagents(const TabKey& key, SubagentBrowser& browser) {
    rail_->subagents()->Update(key, browser.Children());
    // Collected first, because removing a tab changes the very list this loop walks.
    std::vector<TabViewModel*> gone;
    for (TabViewModel* tab : tabs_.Items())
        if (tab->key().Kind == "subagent" && subagents_->IsInactive(tab->key()))
            gone.push_back(tab);
    if (RemoveTabs(gone)) Activate({});
}

}  // namespace brelk::desktop
