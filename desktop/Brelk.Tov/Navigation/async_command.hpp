#pragma once

// A command whose run may take a while: it can run while it is allowed and not running
// already, so a second press waits for the first run to end. What allows it usually comes
// from a property stream of its owner, and views see canExecute follow.
//
//     AsyncCommand cancel([this](const QVariant&, AsyncCommand::Done done) {
//     Cancel(std::move(done)); }); auto sub = PropertyChanges::Observe(this, "canCancel",
//                                         [&](const QVariant& v) { cancel.SetAllowed(v.toBool());
//                                         });
//
// A run ends exactly once through its done callback, on the interface thread; a done that
// comes after the command is gone does nothing.

#include <QVariant>
#include <functional>

#include "navigation_command.hpp"

namespace brelk::desktop {

class AsyncCommand final : public UiCommand {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged FINAL)

  public:
    using Done = std::function<void()>;
    using Run = std::function<void(const QVariant& parameter, Done done)>;

    // Allowed from the start.
    explicit AsyncCommand(Run run, QObject* parent = nullptr);

    bool canExecute(const QVariant& parameter = {}) const override;
    // Starts a run when the command can run; otherwise does nothing.
    void execute(const QVariant& parameter = {}) override;
    bool isRunning() const noexcept { return running_; }

    bool IsAllowed() const noexcept { return allowed_; }
    void SetAllowed(bool allowed);

  signals:
    void isRunningChanged();

  private:
    void SetRunning(bool running);

    Run run_;
    bool allowed_ = true;
    bool running_ = false;
};

}  // namespace brelk::desktop
