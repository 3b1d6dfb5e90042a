/*
 * Carries an exception from the place that caught it to one handler, through Qt's event queue.
 * Report wraps the exception in an event and posts it to a handler found among the application
 * object's direct children; customEvent later unwraps it in the handler's thread.
 */
#include "command_failure.hpp"

#include <QCoreApplication>
#include <memory>

namespace brelk::desktop {

CommandFailure::CommandFailure(std::exception_ptr failure)
    : QEvent(Kind()), failure_(std::move(failure)) {}

QEvent::Type CommandFailure::Kind() {
    // Registered once, on the first call, and kept: customEvent recognises the event by comparing
    // with this same number.
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
}

void CommandFailure::Report(std::exception_ptr failure) {
    auto* application = QCoreApplication::instance();
    // A failure is rare: looking the handler up then costs nothing on the way of other events.
    auto* handler = application ? application->findChild<CommandFailureHandler*>(
                                      QString(), Qt::FindDirectChildrenOnly)
                                : nullptr;
    // postEvent takes ownership of the event and deletes it after delivery, hence the release().
    if (handler)
        QCoreApplication::postEvent(handler,
                                    std::make_unique<CommandFailure>(std::move(failure)).release());
}

CommandFailureHandler::CommandFailureHandler(std::function<void(std::exception_ptr)> handler,
                                             QObject* application)
    : QObject(application), handler_(std::move(handler)) {}

void CommandFailureHandler::customEvent(QEvent* event) {
    // The type check is what makes the static_cast valid; an empty handler function drops the
    // failure.
    if (event->type() == CommandFailure::Kind() && handler_)
        handler_(static_cast<CommandFailure*>(event)->Failure());
}

}  // namespace brelk::desktop
