#pragma once

// The settings models' send over a real host, as the shell sends: each command for the test's
// project through the desktop's host client on a worker thread, a failure as a reply with its
// text, the answer back on the interface thread. Await runs the interface thread's loop until
// an operation calls back.
//
//     HostSend send(instance, project);
//     ProjectSettingsViewModel model(send.Send(), ...);
//     ASSERT_TRUE(AwaitDone([&](auto done) { model.RefreshAsync({}, done); }));

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "provider_settings_view_model.hpp"

namespace brelk::desktop::testing {

class HostSend {
  public:
    HostSend(HostInstance instance, std::string project)
        : instance_(std::move(instance)), project_(std::move(project)) {}
    HostSend(const HostSend&) = delete;
    HostSend& operator=(const HostSend&) = delete;
    ~HostSend() { Join(); }

    SendCancellableCommand Send() {
        return [this](const tov::TovCommand& command, const common::CancellationToken& token,
                      CommandDone done) {
            auto routed = command;
            routed.project = project_;
            verbs.push_back(routed.action);
            workers_.emplace_back([instance = instance_, routed = std::move(routed), token,
                                   done = std::move(done)]() mutable {
                auto reply = TovHostClient(instance).CommandBlocking(routed, token);
                if (!reply && !token.is_cancelled())
                    reply = tov::CommandReply::failure(reply.error().message);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    HandOver([reply = std::move(reply), done = std::move(done)]() mutable {
                        done(std::move(reply));
                    }),
                    Qt::QueuedConnection);
            });
        };
    }

    void Join() {
        for (auto& worker : workers_) worker.join();
        workers_.clear();
    }

    std::vector<std::string> verbs;  // in the order sent

  private:
    HostInstance instance_;
    std::string project_;
    std::vector<std::thread> workers_;
};

// Runs the interface thread's loop until `start`'s operation calls back (at most two minutes).
template <class Start>
bool AwaitDone(Start start) {
    bool finished = false;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    start([&] {
        finished = true;
        loop.quit();
    });
    if (!finished) {
        limit.start(std::chrono::minutes(2));
        loop.exec();
    }
    return finished;
}

}  // namespace brelk::desktop::testing
