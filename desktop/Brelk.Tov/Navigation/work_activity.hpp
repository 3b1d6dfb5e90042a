#pragma once

// The live line at the end of a running session's feed: what the agent does now (thinking,
// responding, running a command or a hook) and how long the current step has taken.
//
//     activity = WorkActivity::From(rows, last_step, &session, activity, feed);  // same object
//     when given one activity->accessibleName();   // "Executing: git status" activity->elapsed();
//     // "12s", announced once a second while the view binds it
//
// The elapsed ticker is a one-second timer that runs only while something is connected to
// elapsedChanged (a view's binding of `elapsed`); it only reads the step time. Interface
// thread only.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {
struct SessionView;
struct FeedRow;
}  // namespace brelk::tov

namespace brelk::desktop {

class WorkActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString accessibleName READ accessibleName WRITE setAccessibleName NOTIFY
                   accessibleNameChanged FINAL)
    Q_PROPERTY(QString preview READ preview WRITE setPreview NOTIFY previewChanged FINAL)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged FINAL)
    Q_PROPERTY(QDateTime lastStepUtc READ lastStepUtcDateTime NOTIFY lastStepUtcChanged FINAL)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged FINAL)

  public:
    using Time = tov::codec::UtcTime;
    using Clock = std::function<Time()>;

    // `clock` gives the current time to the ticker (the system clock when empty).
    WorkActivity(QString text, Time lastStep, QObject* parent = nullptr, Clock clock = {});

    // The text of the line for the window's rows and the session (none: no session state).
    static QString Describe(std::span<const tov::FeedRow> rows, const tov::SessionView* session);
    // Updates and returns `existing` when given, so that the view keeps its binding; otherwise
    // a new activity owned by `parent`. Never a preview.
    static WorkActivity* From(std::span<const tov::FeedRow> rows, Time lastStep,
                              const tov::SessionView* session, WorkActivity* existing,
                              QObject* parent, Clock clock = {});
    // The first line of a command, trimmed, with " …" when more lines follow.
    static QString CommandPreview(std::string_view text);
    // "{0}s" with the whole seconds from `lastStep` to `now`: truncated, never below 0.
    static QString ElapsedText(Time now, Time lastStep);

    // Sets the text and the step time, announcing each that changes, and clears the preview.
    void Update(const QString& text, Time lastStep);

    const QString& accessibleName() const noexcept { return accessible_name_; }
    void setAccessibleName(const QString& text);
    // Empty when there is none.
    QString preview() const { return preview_.value_or(QString()); }
    // A blank text clears the preview.
    void setPreview(const QString& preview);
    bool hasPreview() const noexcept { return preview_.has_value(); }
    Time lastStepUtc() const noexcept { return last_step_; }
    QDateTime lastStepUtcDateTime() const;
    QString elapsed() const { return ElapsedText(now(), last_step_); }
    // Whether the one-second ticker runs.
    bool ticking() const { return ticker_.isActive(); }

  signals:
    void accessibleNameChanged();
    void previewChanged();
    void lastStepUtcChanged();
    void elapsedChanged();

  protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

  private:
    Time now() const;
    void setLastStep(Time lastStep);

    QString accessible_name_;
    std::optional<QString> preview_;
    Time last_step_;
    Clock clock_;
    QTimer ticker_;
    // Connections to elapsedChanged, the views' bindings among them.
    int watchers_ = 0;
};

}  // namespace brelk::desktop
