/*
 * Forwards Qt messages to the log through a static handler, since Qt takes a plain function
 * pointer that carries no object. The constructor publishes the log and diagnostics in static
 * atomics for Handle() to read, and the destructor withdraws them.
 */
#include "qt_log_bridge.hpp"

#include <spdlog/logger.h>

#include <QString>
#include <exception>
#include <stdexcept>
#include <string>

#include "brelk/desktop/desktop_diagnostics.hpp"

namespace brelk::desktop {

QtLogBridge::QtLogBridge(std::shared_ptr<spdlog::logger> log, DesktopDiagnostics* diagnostics)
    : log_(std::move(log)) {
    // Both pointers are stored before the handler is installed, so the first message already finds
    // them.
    diagnostics_.store(diagnostics);
    logger_.store(log_.get());
    previous_ = qInstallMessageHandler(&QtLogBridge::Handle);
}

QtLogBridge::~QtLogBridge() {
    // The handler goes first, so that new messages no longer arrive here when the pointers are
    // cleared.
    qInstallMessageHandler(previous_);
    logger_.store(nullptr);
    diagnostics_.store(nullptr);
}

void QtLogBridge::Handle(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
    if (previous_) previous_(type, context, message);
    auto* log = logger_.load();
    if (!log || type == QtDebugMsg || type == QtInfoMsg) return;
    const std::string text = message.toStdString();
    switch (type) {
        case QtWarningMsg:
            log->warn("Qt: {}", text);
            break;
        case QtCriticalMsg:
            log->error("Qt: {}", text);
            break;
        default: {
            log->critical("Qt: {}", text);
            // Qt aborts after a fatal message, so buffered lines would be lost without this flush.
            log->flush();
            if (auto* diagnostics = diagnostics_.load())
                diagnostics->OnUnhandledException(std::make_exception_ptr(std::runtime_error(text)),
                                                  true);
            break;
        }
    }
}

}  // namespace brelk::desktop
