/*
 * Guards a callback-style run with a running flag: execute sets it before the run starts, and the
 * done callback or an exception clears it.
 */
#include "async_command.hpp"

#include <QPointer>
#include <memory>

#include "command_failure.hpp"

namespace brelk::desktop {

AsyncCommand::AsyncCommand(Run run, QObject* parent) : UiCommand(parent), run_(std::move(run)) {}

bool AsyncCommand::canExecute(const QVariant&) const { return allowed_ && !running_; }

void AsyncCommand::SetAllowed(bool allowed) {
    if (allowed_ == allowed) return;
    allowed_ = allowed;
    emit canExecuteChanged();
}

void AsyncCommand::execute(const QVariant& parameter) {
    if (!canExecute(parameter)) return;
    SetRunning(true);
    // Shared by all copies of this run's done, so a repeated call, even from the catch below after
    // the run already ended, cannot end a later run.
    auto ended = std::make_shared<bool>(false);
    Done done = [self = QPointer<AsyncCommand>(this), ended] {
        if (*ended) return;
        *ended = true;
        if (self) self->SetRunning(false);
    };
    try {
        run_(parameter, done);
    } catch (...) {
        // The run is over; the failure goes to the program's diagnostics.
        done();
        CommandFailure::Report(std::current_exception());
    }
}

void AsyncCommand::SetRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit isRunningChanged();
    emit canExecuteChanged();
}

}  // namespace brelk::desktop
