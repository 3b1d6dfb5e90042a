#pragma once

// Commands that views bind: `UiCommand` is what QML sees (canExecute, execute(parameter),
// canExecuteChanged); `NavigationCommand<T>` runs an asynchronous navigation action for a
// parameter of type T and never lets its error escape: a cancelled run ends quietly, any
// other error goes to the error callback. `NavigationCommand<void>` is the parameterless
// form.
//
//     NavigationCommand<TabKey> open(
//         [this](TabKey key, NavigationDone done) { OpenAsync(key, std::move(done)); },
//         [](const Error& e) { log.Warning("TOV navigation command failed", e.message); });
//     open.Execute(QVariant::fromValue(key));   // starts the run, returns at once
//     open.RunAsync(key, [] { ... });           // `completed` once the run is over, always
//
// A run function reports its end exactly once through the done callback it is given, on the
// interface thread. The command keeps no state: a run that outlives the command still ends
// through the callbacks the command had when it started it.

#include <QObject>
#include <QVariant>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

class UiCommand : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canExecute READ canExecuteNow NOTIFY canExecuteChanged FINAL)

  public:
    explicit UiCommand(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE virtual bool canExecute(const QVariant& parameter = {}) const = 0;
    Q_INVOKABLE virtual void execute(const QVariant& parameter = {}) = 0;
    bool canExecuteNow() const { return canExecute({}); }

  signals:
    void canExecuteChanged();
};

using NavigationDone = std::function<void(Status)>;
using NavigationErrorCallback = std::function<void(const Error&)>;

namespace detail {

// Calls `run` with a done callback that ends a run as a navigation command does.
template <class Start>
void RunNavigation(Start&& start, const NavigationErrorCallback& onError,
                   std::function<void()> completed) {
    NavigationDone done = [onError, completed = std::move(completed)](Status status) {
        if (!status && status.error().kind != ErrorKind::Cancelled && onError)
            onError(status.error());
        if (completed) completed();
    };
    try {
        start(done);
    } catch (const std::exception& e) {
        done(std::unexpected(Error::internal(e.what())));
    }
}

template <class T>
bool ParameterAs(const QVariant& parameter, T& out) {
    if constexpr (std::is_pointer_v<T> && std::is_base_of_v<QObject, std::remove_pointer_t<T>>) {
        if (!parameter.canConvert<QObject*>()) return false;
        out = qobject_cast<T>(parameter.value<QObject*>());
        return out != nullptr;
    } else {
        if (parameter.metaType() != QMetaType::fromType<T>()) return false;
        out = parameter.value<T>();
        return true;
    }
}

}  // namespace detail

template <class T>
class NavigationCommand final : public UiCommand {
  public:
    using Run = std::function<void(T value, NavigationDone done)>;

    explicit NavigationCommand(Run run, NavigationErrorCallback onError = {},
                               QObject* parent = nullptr)
        : UiCommand(parent), run_(std::move(run)), on_error_(std::move(onError)) {}

    bool canExecute(const QVariant&) const override { return true; }
    // Starts a run when the parameter is a T; a missing parameter or one of another type
    // runs nothing.
    void execute(const QVariant& parameter = {}) override {
        T value{};
        if (detail::ParameterAs(parameter, value)) RunAsync(std::move(value));
    }
    void Execute(const QVariant& parameter) { execute(parameter); }

    // Runs the action; `completed` is called when it is over, whatever its outcome.
    void RunAsync(T value, std::function<void()> completed = {}) {
        detail::RunNavigation([&](NavigationDone done) { run_(std::move(value), std::move(done)); },
                              on_error_, std::move(completed));
    }

  private:
    Run run_;
    NavigationErrorCallback on_error_;
};

template <>
class NavigationCommand<void> final : public UiCommand {
  public:
    using Run = std::function<void(NavigationDone done)>;

    explicit NavigationCommand(Run run, NavigationErrorCallback onError = {},
                               QObject* parent = nullptr)
        : UiCommand(parent), run_(std::move(run)), on_error_(std::move(onError)) {}

    bool canExecute(const QVariant&) const override { return true; }
    void execute(const QVariant& = {}) override { RunAsync(); }
    void Execute() { RunAsync(); }

    void RunAsync(std::function<void()> completed = {}) {
        detail::RunNavigation([&](NavigationDone done) { run_(std::move(done)); }, on_error_,
                              std::move(completed));
    }

  private:
    Run run_;
    NavigationErrorCallback on_error_;
};

}  // namespace brelk::desktop
