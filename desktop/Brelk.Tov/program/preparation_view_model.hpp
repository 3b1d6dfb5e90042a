#pragma once

// The view model of the preparation screen the main window shows while the desktop
// gets its host ready: a status line, whether the last run failed, whether the mark
// may move, and a retry command.
//
//     PreparationViewModel preparation(log, [&](auto done) { startWork(std::move(done)); },
//     onFailure); preparation.run();   // "Loading workspace…", then the work; `finished` at the
//     end of every run
//
// The work gets a completion to call on the interface thread with its outcome; a
// failure shows as "Could not prepare the build. " followed by its message.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "brelk/common/error.hpp"

namespace spdlog {
class logger;
}

namespace brelk::desktop {

class PreparationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application object")
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged FINAL)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY failedChanged FINAL)
    Q_PROPERTY(bool motionAllowed READ motionAllowed NOTIFY motionAllowedChanged FINAL)
    Q_PROPERTY(QString retryText READ retryText CONSTANT FINAL)

  public:
    using Done = std::function<void(Status outcome)>;
    // One run of the work: it calls `done` once, on the interface thread.
    using Work = std::function<void(Done done)>;
    using FailureCallback = std::function<void(const Error& failure)>;

    PreparationViewModel(std::shared_ptr<spdlog::logger> logger, Work work,
                         FailureCallback onFailure, QObject* parent = nullptr);

    QString status() const { return status_; }
    bool failed() const { return failed_; }
    // False until the motion query has answered yes.
    bool motionAllowed() const { return motion_allowed_; }
    void setMotionAllowed(bool allowed);
    QString retryText() const;
    bool running() const { return running_; }

    // Starts a run: resets the status and the failure, then runs the work. Does
    // nothing while a run is going on.
    void run();

    Q_INVOKABLE void retry() { run(); }

    // Each stores a changed value and announces it; an equal one changes nothing.
    void setStatus(const QString& status);
    void setFailed(bool failed);

  signals:
    void statusChanged();
    void failedChanged();
    void motionAllowedChanged();
    // At the end of every run, failed or not.
    void finished();

  private:
    void complete(std::uint64_t run, Status outcome);

    std::shared_ptr<spdlog::logger> logger_;
    Work work_;
    FailureCallback on_failure_;
    QString status_;
    bool failed_ = false;
    bool motion_allowed_ = false;
    bool running_ = false;
    std::uint64_t run_ = 0;
};

}  // namespace brelk::desktop
