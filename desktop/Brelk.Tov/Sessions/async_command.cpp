#include "async_command.hpp"

#include <QPointer>
#include <memory>

namespace brelk::desktop {

AsyncCommand::AsyncCommand(Run run, CanRun canRun, QObject* parent)
    : UiCommand(parent), run_(std::move(run)), can_run_(std::move(canRun)) {}

bool AsyncCommand::canExecute(const QVariant& parameter) const {
    return !running_ && (!can_run_ || can_run_(parameter));
}

void AsyncCommand::execute(const QVariant& parameter) {
    if (!canExecute(parameter)) return;
    SetRunning(true);
    auto ended = std::make_shared<bool>(false);
    run_(parameter, [self = QPointer<AsyncCommand>(this), ended] {
        if (*ended) return;
        *ended = true;
        if (self) self->SetRunning(false);
    });
}

void AsyncCommand::SetRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit isRunningChanged();
    emit canExecuteChanged();
}

}  // namespace brelk::desktop
