#pragma once

// The view model of the preparation screen the main window shows while the desktop gets its
// runtime ready: a status line, whether the last run failed, whether the mark may animate, and
// a retry command.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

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
    // The work of one run: it reports its failure text through `fail`, or nothing on success.
    using Work = std::function<void(PreparationViewModel&)>;

    explicit PreparationViewModel(Work work, QObject* parent = nullptr);

    QString status() const { return status_; }
    void setStatus(const QString& status);
    bool failed() const { return failed_; }
    void setFailed(bool failed);
    // False until the motion query has answered yes.
    bool motionAllowed() const { return motion_allowed_; }
    void setMotionAllowed(bool allowed);
    QString retryText() const;

    // Starts a run: resets the status and the failure, then runs the work.
    void run();
    // Marks the current run as failed with the failure's message.
    void fail(const QString& message);

    Q_INVOKABLE void retry() { run(); }

  signals:
    void statusChanged();
    void failedChanged();
    void motionAllowedChanged();
    void finished();

  private:
    Work work_;
    QString status_;
    bool failed_ = false;
    bool motion_allowed_ = false;
};

}  // namespace brelk::desktop
