#pragma once

// Work for Qt's shared thread pool whose result comes back to the interface thread:
//
//     OffThread(this, [path] { return Read(path); }, [this](Result<QImage> image) { ... });
//
// `done` runs on the interface thread, and only while `owner` still lives; the owner is looked
// at there only, where it lives and dies.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <utility>

#include "brelk/desktop/hand_over.hpp"

namespace brelk::desktop {

template <class Work, class Done>
void OffThread(QObject* owner, Work work, Done done) {
    QThreadPool::globalInstance()->start(
        HandOver([owner = QPointer<QObject>(owner), work = std::move(work),
                  done = std::move(done)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      HandOver([owner = std::move(owner), done = std::move(done),
                                                result = std::move(result)]() mutable {
                                          if (owner) done(std::move(result));
                                      }),
                                      Qt::QueuedConnection);
        }));
}

}  // namespace brelk::desktop
