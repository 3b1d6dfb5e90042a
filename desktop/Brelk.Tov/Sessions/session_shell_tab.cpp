#include "session_shell_tab.hpp"

namespace brelk::desktop {

SessionShellTab::SessionShellTab(SessionTabViewModel* session, QObject* parent)
    : ShellTab(session->key(), parent), session_(session) {
    session_->setParent(this);
    setTitle(session_->title());
    connect(session_, &TabViewModel::titleChanged, this, [this] { setTitle(session_->title()); });
    connect(this, &ShellTab::isActiveChanged, session_, [this] { session_->setIsActive(isActive()); });
}

}  // namespace brelk::desktop
