#pragma once

// Hands work finished on a worker back to a view model's thread, safely even
// while the view model is being destroyed: the view model closes its inbox
// first thing in its destructor, and nothing is posted to it afterwards.
//
//     inbox_ = std::make_shared<UiInbox>(this);            // constructor
//     QThreadPool::globalInstance()->start([inbox = inbox_] {
//         auto result = ReadSomething();
//         inbox->Post([result] { ... });                    // runs on the view model's thread
//     });
//     inbox_->Close();                                      // destructor

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>

#include "brelk/desktop/hand_over.hpp"

namespace brelk::desktop {

class UiInbox {
  public:
    explicit UiInbox(QObject* target) : target_(target) {}

    // Queues `work` for the target's thread; dropped once the inbox is closed
    // (and, by Qt, when the target is destroyed before it runs).
    void Post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        if (target_ == nullptr) return;
        QMetaObject::invokeMethod(target_, HandOver(std::move(work)), Qt::QueuedConnection);
    }

    void Close() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

  private:
    std::mutex mutex_;
    QObject* target_;
};

}  // namespace brelk::desktop
