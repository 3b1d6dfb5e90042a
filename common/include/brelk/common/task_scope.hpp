#pragma once

// State that belongs to one task (say, the handling of one request) rather than
// to the worker thread that happens to run it.
//
//     struct RequestScope { std::string_view language; };
//     auto scope = std::make_shared<RequestScope>(RequestScope{"ja"});
//     co_spawn(ScopedExecutor(executor, scope), handle(request), on_done);
//     ...
//     if (RequestScope* s = current_scope<RequestScope>()) use(s->language);  // nullptr elsewhere
//
// Every function run through a ScopedExecutor (the task's start and each
// resumption of its coroutines, which Asio schedules through the coroutine's
// executor) installs the scope on the running thread for its duration and puts
// the previous one back when it returns, so tasks that interleave on one thread
// each see their own scope. Work spawned on another executor, or on inner(),
// sees none; work spawned on the task's own executor (co_await
// this_coro::executor) shares the scope, as do strands made from it.
//
// Code that the task runs synchronously is inside its scope, and that includes
// the first steps of a task it co_spawns on another executor, which Asio may run
// inline before co_spawn returns. Start such tasks under an OutsideScope guard:
//
//     { OutsideScope<RequestScope> outside; co_spawn(service_executor, run(), detached); }
//
// Blocking work handed to a pool thread sees no scope unless it installs a copy
// (CarriedScope). Scopes of different types nest independently. The scope object is
// shared by the task's copies of the executor and lives as long as the last of them.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <memory>
#include <type_traits>
#include <utility>

namespace brelk::common {

namespace detail {

template <class Scope>
inline thread_local Scope* installed_scope = nullptr;

// Installs a scope on this thread until destroyed, then puts the previous one back.
template <class Scope>
class ScopeInstaller {
  public:
    explicit ScopeInstaller(Scope* scope) noexcept : previous_(installed_scope<Scope>) {
        installed_scope<Scope> = scope;
    }
    ~ScopeInstaller() { installed_scope<Scope> = previous_; }
    ScopeInstaller(const ScopeInstaller&) = delete;
    ScopeInstaller& operator=(const ScopeInstaller&) = delete;

  private:
    Scope* previous_;
};

}  // namespace detail

// Leaves the current scope of this type until destroyed, for work of other tasks
// that would otherwise start inline inside it.
template <class Scope>
class OutsideScope {
  public:
    OutsideScope() noexcept : installer_(nullptr) {}

  private:
    detail::ScopeInstaller<Scope> installer_;
};

// Installs a copy of a task's scope on this thread until destroyed, then puts the
// previous one back: for work the task hands to a thread of its own (a blocking pool)
// that must still answer as the task would.
//
//     run_blocking(pool, [scope = *current_scope<RequestScope>()] { CarriedScope carried(scope);
//     ... });
template <class Scope>
class CarriedScope {
  public:
    explicit CarriedScope(Scope scope) : scope_(std::move(scope)), installer_(&scope_) {}
    CarriedScope(const CarriedScope&) = delete;
    CarriedScope& operator=(const CarriedScope&) = delete;

  private:
    Scope scope_;
    detail::ScopeInstaller<Scope> installer_;
};

// The scope of the task running on this thread, or nullptr outside such a task.
template <class Scope>
Scope* current_scope() noexcept {
    return detail::installed_scope<Scope>;
}

template <class Scope, class Inner = boost::asio::any_io_executor>
class ScopedExecutor {
  public:
    ScopedExecutor(Inner inner, std::shared_ptr<Scope> scope) noexcept
        : inner_(std::move(inner)), scope_(std::move(scope)) {}

    // The executor without the scope: work spawned there runs outside the task.
    const Inner& inner() const noexcept { return inner_; }
    const std::shared_ptr<Scope>& scope() const noexcept { return scope_; }

    template <class F>
    void execute(F&& f) const {
        inner_.execute(Installing<std::decay_t<F>>{scope_, std::forward<F>(f)});
    }

    template <class Property>
    requires boost::asio::can_query_v<const Inner&, const Property&>
    decltype(auto) query(const Property& property) const
        noexcept(boost::asio::is_nothrow_query_v<const Inner&, const Property&>) {
        return boost::asio::query(inner_, property);
    }

    template <class Property>
    requires boost::asio::can_require_v<const Inner&, const Property&>
    auto require(const Property& property) const {
        return rewrap(boost::asio::require(inner_, property));
    }

    template <class Property>
    requires boost::asio::can_prefer_v<const Inner&, const Property&>
    auto prefer(const Property& property) const {
        return rewrap(boost::asio::prefer(inner_, property));
    }

    friend bool operator==(const ScopedExecutor& a, const ScopedExecutor& b) noexcept {
        return a.scope_ == b.scope_ && a.inner_ == b.inner_;
    }

  private:
    template <class F>
    struct Installing {
        std::shared_ptr<Scope> scope;
        F f;
        void operator()() {
            detail::ScopeInstaller<Scope> installed(scope.get());
            std::move(f)();
        }
    };

    template <class Other>
    ScopedExecutor<Scope, std::decay_t<Other>> rewrap(Other&& other) const {
        return {std::forward<Other>(other), scope_};
    }

    Inner inner_;
    std::shared_ptr<Scope> scope_;
};

template <class Scope, class Inner>
ScopedExecutor(Inner, std::shared_ptr<Scope>) -> ScopedExecutor<Scope, Inner>;

}  // namespace brelk::common
