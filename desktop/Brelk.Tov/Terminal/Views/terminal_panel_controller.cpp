/*
 * Changes to the tab, the view or the loaded flag, and restarts of the tab, all funnel into
 * ReattachAsync, which drops the old connection before asking the model for a new one. The result
 * arrives in a callback, so a cancellation token marks requests that a later Detach has overtaken.
 * Detach is the single teardown path, which the destructor uses too.
 */
#include "terminal_panel_controller.hpp"

namespace brelk::desktop {

TerminalPanelController::~TerminalPanelController() { Detach(); }

void TerminalPanelController::setModel(TerminalTabViewModel* tab) {
    if (tab == model_) return;
    disconnect(on_restart_);
    disconnect(on_title_);
    model_ = tab;
    if (tab) {
        on_restart_ = connect(tab, &TerminalTabViewModel::connectionChanged, this, [this] {
            if (loaded_) ReattachAsync();
        });
        on_title_ =
            connect(tab, &TabViewModel::titleChanged, this, &TerminalPanelController::titleChanged);
    }
    emit modelChanged();
    emit titleChanged();
    if (loaded_) ReattachAsync();
}

void TerminalPanelController::setTerminal(TerminalView* terminal) {
    if (terminal == terminal_) return;
    // Runs before terminal_ changes, so that the old view, not the new one, lets go of the
    // connection.
    Detach();
    terminal_ = terminal;
    emit terminalChanged();
    if (loaded_) ReattachAsync();
}

void TerminalPanelController::setLoaded(bool loaded) {
    if (loaded == loaded_) return;
    loaded_ = loaded;
    emit loadedChanged();
    if (loaded_)
        ReattachAsync();
    else
        Detach();
}

void TerminalPanelController::ReattachAsync() {
    Detach();
    if (!loaded_ || !model_ || !terminal_) return;
    attach_ = std::make_unique<common::CancellationToken>();
    const common::CancellationToken token = *attach_;
    // The callback may run after this controller is destroyed; the guarded pointer then reads
    // null.
    const QPointer<TerminalPanelController> self(this);
    model_->ConnectAsync(token, [self, token](Result<std::shared_ptr<HostPtyConnection>> made) {
        // A failed or empty result leaves the panel detached, without a signal.
        if (!made || !*made) return;
        std::shared_ptr<HostPtyConnection> connection = std::move(*made);
        if (!self || token.is_cancelled() || !self->terminal_) {
            connection->Dispose();
            return;
        }
        self->connection_ = connection;
        self->terminal_->Attach(connection);
        self->terminal_->forceActiveFocus(Qt::OtherFocusReason);
        emit self->attached();
    });
}

void TerminalPanelController::Detach() {
    // Cancels a request still under way, even when no connection has been attached yet.
    if (attach_) {
        attach_->cancel();
        attach_.reset();
    }
    if (!connection_) return;
    if (terminal_) terminal_->Detach();
    connection_->Dispose();
    connection_.reset();
}

}  // namespace brelk::desktop
