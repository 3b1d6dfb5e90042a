#pragma once

// A command whose run may take a while: it can run when its predicate allows and it is not
// running already, so a second press waits for the first run to end. The owner tells it when
// the predicate's inputs changed (Refresh), and views see canExecute follow.
//
//     AsyncCommand submit(
//         [this](const QVariant&, AsyncCommand::Done done) { SendDraft(std::move(done)); },
//         [this](const QVariant&) { return CanSubmit(); });
//     connect(this, &Owner::draftChanged, &submit, &AsyncCommand::Refresh);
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
    using CanRun = std::function<bool(const QVariant& parameter)>;

    explicit AsyncCommand(Run run, CanRun canRun = {}, QObject* parent = nullptr);

    bool canExecute(const QVariant& parameter = {}) const override;
    // Starts a run when the command can run; otherwise does nothing.
    void execute(const QVariant& parameter = {}) override;
    bool isRunning() const noexcept { return running_; }

    // The predicate's inputs changed.
    void Refresh() { emit canExecuteChanged(); }

  signals:
    void isRunningChanged();

  private:
    void SetRunning(bool running);

    Run run_;
    CanRun can_run_;
    bool running_ = false;
};

}  // namespace brelk::desktop
