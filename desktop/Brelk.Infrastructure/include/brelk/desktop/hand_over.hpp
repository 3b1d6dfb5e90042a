#pragma once

// Work handed from one thread to another through Qt's queues: the thread pool and queued
// calls.
//
//     QThreadPool::globalInstance()->start(HandOver([catalog, path] { ... }));
//     QMetaObject::invokeMethod(target, HandOver([text] { ... }), Qt::QueuedConnection);
//
// Qt orders such a hand-over with locks and atomics of its own. A ThreadSanitizer build
// cannot see them in a Qt built without it, and would take the work's captures, written by
// one thread and read by the other, for shared data. There the handed work marks each
// place it is copied or moved to as released by the thread that put it there, and takes
// that mark before it runs or is destroyed. In other builds it is the work itself.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace brelk::desktop {

template <class Work>
class HandedOver {
  public:
    explicit HandedOver(Work work) : work_(std::move(work)) { Release(); }
    HandedOver(const HandedOver& other) : work_(other.work_) { Release(); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Work>)
        : work_(std::move(other.work_)) {
        Release();
    }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { Acquire(); }

    // Runs the work; what it left behind is released again for a destruction elsewhere (Qt
    // may drop its last reference on the thread that queued it).
    decltype(auto) operator()() {
        Acquire();
        const ReleaseOnExit release{*this};
        return work_();
    }

  private:
    struct ReleaseOnExit {
        HandedOver& work;
        ~ReleaseOnExit() { work.Release(); }
    };

    void Release() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void Acquire() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    Work work_;
};

template <class Work>
HandedOver<std::decay_t<Work>> HandOver(Work&& work) {
    return HandedOver<std::decay_t<Work>>(std::forward<Work>(work));
}

}  // namespace brelk::desktop
