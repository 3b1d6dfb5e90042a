/*
 * Passes the shell's calls on to one session view model, either directly or through its feed. The
 * title flows from the view model to the tab, and the active flag flows from the tab to the view
 * model. Both links are made in the constructor.
 */
#include "session_shell_tab.hpp"

#include <QPointer>

#include "session_feed.hpp"

namespace brelk::desktop {

SessionShellTab::SessionShellTab(SessionTabViewModel* session, QObject* parent)
    : ShellTab(session->key(), parent), session_(session) {
    // Reparenting makes the tab the owner, so the view model goes with the tab and the raw pointer
    // stays valid as long as the tab lives.
    session_->setParent(this);
    // Copied once here, because titleChanged reports only later changes.
    setTitle(session_->title());
    connect(session_, &TabViewModel::titleChanged, this, [this] { setTitle(session_->title()); });
    connect(this, &ShellTab::isActiveChanged, session_,
            [this] { session_->setIsActive(isActive()); });
}

void SessionShellTab::UpdateProviders(const tov::ProviderState& providers) {
    session_->UpdateProviders(providers);
}

// The shell often has nothing to do afterwards and passes no callback; the feed calls its one.
void SessionShellTab::LoadAsync(Done done) {
    session_->Feed().FollowAsync(done ? std::move(done) : Done([] {}));
}

void SessionShellTab::JumpAsync(std::int32_t row, Done done) {
    session_->Feed().JumpAsync(row, done ? std::move(done) : Done([] {}));
}

void SessionShellTab::ForgetFeedRevision() { session_->Feed().ForgetFeedRevision(); }

void SessionShellTab::ReadAhead(const std::string& session, std::int32_t count,
                                std::int64_t revision) {
    session_->ReadAhead(session, count, revision);
}

}  // namespace brelk::desktop
