#include "session_shell_tab.hpp"

#include "session_feed.hpp"

namespace brelk::desktop {

SessionShellTab::SessionShellTab(SessionTabViewModel* session, QObject* parent)
    : ShellTab(session->key(), parent), session_(session) {
    session_->setParent(this);
    setTitle(session_->title());
    connect(session_, &TabViewModel::titleChanged, this, [this] { setTitle(session_->title()); });
    connect(this, &ShellTab::isActiveChanged, session_, [this] { session_->setIsActive(isActive()); });
}

void SessionShellTab::UpdateProviders(const tov::ProviderState& providers) { session_->Feed().SetProviders(providers); }

void SessionShellTab::LoadAsync(Done done) { session_->Feed().LoadAsync(false, std::move(done)); }

void SessionShellTab::JumpAsync(std::int32_t row, Done done) { session_->Feed().JumpAsync(row, std::move(done)); }

void SessionShellTab::ForgetFeedRevision() { session_->Feed().ForgetFeedRevision(); }

}  // namespace brelk::desktop
