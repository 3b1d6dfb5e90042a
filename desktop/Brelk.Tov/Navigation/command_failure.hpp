#pragma once

// A command whose run threw: the failure travels to the application object as an event,
// where the program's diagnostics take it (a log line and an analytics error) instead of
// the exception vanishing inside the interface.
//
//     CommandFailureHandler handler(DesktopDiagnostics::CreateReactiveHandler(diagnostics), qApp);
//     try { run(); } catch (...) { CommandFailure::Report(std::current_exception()); }

#include <QEvent>
#include <QObject>
#include <exception>
#include <functional>

namespace brelk::desktop {

class CommandFailure final : public QEvent {
  public:
    explicit CommandFailure(std::exception_ptr failure);

    static QEvent::Type Kind();
    const std::exception_ptr& Failure() const noexcept { return failure_; }

    // Posts the failure to the handler that is a child of the application object; without
    // one it is dropped.
    static void Report(std::exception_ptr failure);

  private:
    std::exception_ptr failure_;
};

// Receives the CommandFailure events and hands each to its handler. Made a child of the
// application object, where CommandFailure::Report finds it.
class CommandFailureHandler final : public QObject {
    Q_OBJECT

  public:
    CommandFailureHandler(std::function<void(std::exception_ptr)> handler, QObject* application);

  protected:
    void customEvent(QEvent* event) override;

  private:
    std::function<void(std::exception_ptr)> handler_;
};

}  // namespace brelk::desktop
