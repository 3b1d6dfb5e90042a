#pragma once

// Sends the toolkit's warnings, errors and fatal messages to the desktop log while
// it lives (after whatever handler was installed before); a fatal message also
// leaves the crash marker before the toolkit ends the process. One at a time.
//
//     QtLogBridge bridge(log, diagnostics);

#include <QtGlobal>
#include <atomic>
#include <memory>

namespace spdlog {
class logger;
}

namespace brelk::desktop {

class DesktopDiagnostics;

class QtLogBridge {
  public:
    QtLogBridge(std::shared_ptr<spdlog::logger> log, DesktopDiagnostics* diagnostics);
    ~QtLogBridge();
    QtLogBridge(const QtLogBridge&) = delete;
    QtLogBridge& operator=(const QtLogBridge&) = delete;

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    std::shared_ptr<spdlog::logger> log_;
    static inline std::atomic<spdlog::logger*> logger_{nullptr};
    static inline std::atomic<DesktopDiagnostics*> diagnostics_{nullptr};
    static inline QtMessageHandler previous_ = nullptr;
};

}  // namespace brelk::desktop
