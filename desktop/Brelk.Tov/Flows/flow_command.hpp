#pragma once

// A command the flow editor's views bind that runs at once on the interface thread: an
// action taking the parameter, and an optional can-run test whose changes the owner
// announces with `Refresh`.
//
//     FlowCommand undo([this](const QVariant&) { Undo(); }, [this] { return CanUndo(); });
//     undo.Refresh();   // after the history changed

#include <functional>

#include "navigation_command.hpp"

namespace brelk::desktop {

class FlowCommand final : public UiCommand {
  public:
    using Action = std::function<void(const QVariant& parameter)>;
    using CanRun = std::function<bool()>;

    explicit FlowCommand(Action action, CanRun canRun = {}, QObject* parent = nullptr)
        : UiCommand(parent), action_(std::move(action)), can_run_(std::move(canRun)) {}

    bool canExecute(const QVariant& = {}) const override { return !can_run_ || can_run_(); }
    void execute(const QVariant& parameter = {}) override {
        if (canExecute(parameter)) action_(parameter);
    }
    void Refresh() { emit canExecuteChanged(); }

  private:
    Action action_;
    CanRun can_run_;
};

}  // namespace brelk::desktop
