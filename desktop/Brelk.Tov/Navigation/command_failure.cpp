#include "command_failure.hpp"

#include <QCoreApplication>
#include <memory>

namespace brelk::desktop {

CommandFailure::CommandFailure(std::exception_ptr failure) : QEvent(Kind()), failure_(std::move(failure)) {}

QEvent::Type CommandFailure::Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

void CommandFailure::Report(std::exception_ptr failure) {
    if (auto* application = QCoreApplication::instance())
        QCoreApplication::postEvent(application, std::make_unique<CommandFailure>(std::move(failure)).release());
}

CommandFailureHandler::CommandFailureHandler(std::function<void(std::exception_ptr)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

bool CommandFailureHandler::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != CommandFailure::Kind()) return QObject::eventFilter(watched, event);
    if (handler_) handler_(static_cast<CommandFailure*>(event)->Failure());
    return true;
}

}  // namespace brelk::desktop
