// The shell's tabs, closed: unsaved changes asked about and saved, the workspace written.

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

// Closing runs in steps: settle unsaved text, remove and save, activate the next tab if this one
// was shown, discard an empty session, then kill a terminal. A null or already closed tab just
// runs done.
void ShellViewModel::Close(TabViewModel* tab, Done done) {
    if (tab == nullptr || tabs_.IndexOf(tab) < 0) {
        if (done) done();
        return;
    }
    // The question about unsaved changes may be answered much later, so the tab is held weakly and
    // looked up again before anything is removed.
    auto proceed = [this, tab = QPointer<TabViewModel>(tab), done](bool go) {
        if (!go || !tab || tabs_.IndexOf(tab) < 0) {
            if (done) done();
            return;
        }
        // Read before RemoveTab, which selects another tab and may give up the shell's hold on
        // this one.
        const bool wasActive = tab == active_tab_;
        const std::string root = Root();
        const TabKey key = tab->key();
        auto* session = dynamic_cast<SessionTabRole*>(tab.data());
        // Routine sessions are exempt from the discard. A tab of kind "session" without the
        // session role counts as discardable.
        const bool discard =
            key.Kind == "session" && !(session != nullptr && session->IsRoutineSession());
        if (dynamic_cast<TerminalTabRole*>(tab.data()) != nullptr)
            released_terminals_.insert(key.Id);
        // The kill continuation holds this pointer, so a terminal tab lives until its kill has
        // answered. It is null for the git and history tabs, and the cast below then yields null
        // and ends with done.
        std::shared_ptr<TabViewModel> removed = RemoveTab(tab);
        SaveOrReport();
        auto kill = [removed, done] {
            auto* terminal = dynamic_cast<TerminalTabRole*>(removed.get());
            if (terminal == nullptr) {
                if (done) done();
                return;
            }
            // The status is ignored: the tab is already gone from the strip, so a failed kill
            // still completes the close.
            terminal->KillAsync([removed, done](const Status&) {
                if (done) done();
            });
        };
        auto discardEmpty = [this, discard, root, key, kill] {
            if (!discard) {
                kill();
                return;
            }
            auto command = tov::TovCommand::For(root, tov::verbs::discard_empty);
            command.session = key.Id;
            Send(command, [kill](const tov::CommandReply&) { kill(); });
        };
        // The replacement goes first. Closing shown session A with B next selects B, saves,
        // activates B and then sends discard_empty for A.
        if (wasActive)
            Activate(Guarded(this, discardEmpty));
        else
            discardEmpty();
    };
    if (dynamic_cast<TextFileTabRole*>(tab) != nullptr)
        ResolveUnsavedAsync({tab}, Guarded(this, proceed));
    else
        proceed(true);
}

// Calls done with true when closing may go on and with false when the tabs should stay. Unmodified
// tabs and tabs without text are left out, so three tabs with two modified ask about two titles.
void ShellViewModel::ResolveUnsavedAsync(std::vector<TabViewModel*> tabs,
                                         std::function<void(bool)> done) {
    std::vector<QPointer<TabViewModel>> modified;
    QStringList titles;
    for (TabViewModel* tab : tabs) {
        auto* text = dynamic_cast<TextFileTabRole*>(tab);
        if (text != nullptr && text->IsModified()) {
            modified.emplace_back(tab);
            titles << tab->title();
        }
    }
    if (modified.empty()) {
        done(true);
        return;
    }
    auto decide = [this, modified, done](UnsavedChangesDecision decision) {
        if (decision == UnsavedChangesDecision::Cancel) {
            done(false);
            return;
        }
        if (decision == UnsavedChangesDecision::Discard) {
            // A tab deleted while the question was open is skipped, and its absence does not stop
            // the close.
            for (const auto& tab : modified)
                if (tab) dynamic_cast<TextFileTabRole*>(tab.data())->DiscardChanges();
            done(true);
            return;
        }
        // Saved one after the other; the first that is not saved stops the rest. The step
        // knows itself only weakly: the save in flight holds it, so it is freed once the
        // last save has answered.
        using Step = std::function<void(std::size_t)>;
        auto next = std::make_shared<Step>();
        *next = [this, modified, done, self = std::weak_ptr<Step>(next)](std::size_t index) {
            if (index == modified.size()) {
                done(true);
                return;
            }
            // With two modified tabs the steps are 0, 1 and 2, and step 2 reports true. If the
            // second save fails, done gets false while the first file stays saved. A tab deleted
            // meanwhile arrives as null, which TrySaveAsync answers with false, so that also stops
            // the run.
            TrySaveAsync(modified[index], [done, step = self.lock(), index](bool saved) {
                if (!saved) {
                    done(false);
                    return;
                }
                (*step)(index + 1);
            });
        };
        (*next)(0);
    };
    // With no callback set to ask, the answer is taken as Discard: the changes are dropped and the
    // caller goes on.
    if (!ConfirmUnsaved) {
        decide(UnsavedChangesDecision::Discard);
        return;
    }
    ConfirmUnsaved(titles, Guarded(this, decide));
}

// Answers true when the file was written. Each other outcome answers false, which keeps the tab
// open when a close started the save.
void ShellViewModel::TrySaveAsync(TabViewModel* tab, std::function<void(bool)> done) {
    auto* text = dynamic_cast<TextFileTabRole*>(tab);
    if (text == nullptr) {
        done(false);
        return;
    }
    text->SaveAsync(
        Guarded(this, [this, tab = QPointer<TabViewModel>(tab), done](Result<bool> written) {
            if (written) {
                // A result holding false is not an error: the file changed on disk, so it was not
                // written and the rail says so.
                if (!*written) rail_->setFault(TovText::Text(tov_keys::FileChangedOnDisk));
                done(*written);
                return;
            }
            const Error& error = written.error();
            if (tab) dynamic_cast<TextFileTabRole*>(tab.data())->ReportSaveFailure(error);
            // The tab gets the error in any case. These two kinds are also shown on the rail with
            // the tab's title, and the rest go through the general report.
            if (error.kind == ErrorKind::Io || error.kind == ErrorKind::Unsupported) {
                rail_->setFault(TovText::Format(tov_keys::FileActionFailed,
                                                tab ? tab->title() : QString(), error.message));
            } else {
                Report(error, "save-file");
            }
            done(false);
        }));
}

// Returns the text to show on failure and nothing on success, so a caller can choose where the
// fault appears.
std::optional<QString> ShellViewModel::TrySaveWorkspace() {
    if (auto saved = store_.Save(workspace_); !saved) {
        if (logger_) logger_->warn("Could not save TOV workspace preferences");
        return TovText::Format(tov_keys::FileActionFailed, "window.json", saved.error().message);
    }
    return std::nullopt;
}

// A failed save does not undo the change in the strip; the user sees the fault and the tabs stay
// as arranged.
void ShellViewModel::SaveOrReport() {
    if (auto fault = TrySaveWorkspace()) rail_->setFault(*fault);
}

}  // namespace brelk::desktop
