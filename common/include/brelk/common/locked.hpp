#pragma once

// A value and the mutex that guards it: the value is reached only inside with().
//
//     Locked<std::set<std::string>> ids;
//     const bool added = ids.with([&](auto& set) { return set.insert(id).second; });
//
// Keep the callable short: no waits and no calls that may take this lock again.

#include <mutex>
#include <utility>

namespace brelk::common {

template <class T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    template <class F>
    decltype(auto) with(F&& f) {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) const {
        const std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(value_));
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace brelk::common
