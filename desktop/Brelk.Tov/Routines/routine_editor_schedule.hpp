#pragma once

// The schedule part of a routine editor: four ways to say when a timer routine fires (every N
// minutes, daily or on weekdays at a clock time, or a free expression), the choice an existing
// schedule text opens on, the text to save and a live preview of the next run. The preview and
// the editor's check ask the host's own schedule rules, in this machine's zone, so "Next run
// (host time): …" is when the host fires.
//
//     RoutineEditorSchedule schedule(QStringLiteral("DAILY 09:00"));
//     schedule.isClock();          // true, clock "09:00"
//     schedule.spec();             // "daily 09:00"
//     schedule.preview();          // "Next run (host time): 12/19/26 9:00 AM"
//
// Nothing here sends or stores anything. Interface thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <functional>
#include <optional>

#include "brelk/tov_contracts/codec.hpp"
#include "named_option.hpp"

namespace brelk::desktop {

class RoutineEditorSchedule final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList options READ options CONSTANT FINAL)
    Q_PROPERTY(
        QVariant selected READ selectedValue WRITE setSelectedValue NOTIFY selectedChanged FINAL)
    Q_PROPERTY(bool isInterval READ isInterval NOTIFY isIntervalChanged FINAL)
    Q_PROPERTY(bool isClock READ isClock NOTIFY isClockChanged FINAL)
    Q_PROPERTY(bool isCustom READ isCustom NOTIFY isCustomChanged FINAL)
    Q_PROPERTY(QString minutes READ minutes WRITE setMinutes NOTIFY minutesChanged FINAL)
    Q_PROPERTY(QString clock READ clock WRITE setClock NOTIFY clockChanged FINAL)
    Q_PROPERTY(
        QString expression READ expression WRITE setExpression NOTIFY expressionChanged FINAL)
    Q_PROPERTY(QString preview READ preview NOTIFY previewChanged FINAL)

  public:
    using Clock = std::function<tov::codec::UtcTime()>;

    // Opens on the choice the text reads as (a null text counts as empty). `now` is the clock
    // the preview and the check count from; the system clock when empty.
    explicit RoutineEditorSchedule(const QString& initial, Clock now = {},
                                   QObject* parent = nullptr);

    const std::array<NamedOption, 4>& Options() const noexcept { return options_; }
    QVariantList options() const;
    const NamedOption& Selected() const noexcept { return selected_; }
    // An option equal to the current one changes nothing.
    void SetSelected(const NamedOption& option);
    QVariant selectedValue() const { return QVariant::fromValue(selected_); }
    // Anything but a NamedOption (null included) is ignored.
    void setSelectedValue(const QVariant& value);
    bool isInterval() const { return selected_.Key == u"interval"; }
    bool isClock() const { return selected_.Key == u"daily" || selected_.Key == u"weekdays"; }
    bool isCustom() const { return selected_.Key == u"custom"; }
    const QString& minutes() const noexcept { return minutes_; }
    void setMinutes(const QString& minutes);
    const QString& clock() const noexcept { return clock_; }
    void setClock(const QString& clock);
    const QString& expression() const noexcept { return expression_; }
    void setExpression(const QString& expression);

    // The schedule text to save, made from the chosen fields at each call.
    QString spec() const;
    // The next run after now when `spec()` is a schedule the host accepts; none otherwise.
    std::optional<tov::codec::UtcTime> TryGetNext() const;
    // "Next run (host time): " and that run in local time, or "Enter a valid schedule.".
    QString preview() const;

    // ASCII digits only, no sign or spaces, within the signed 32-bit range; none otherwise.
    static std::optional<int> StrictInteger(const QString& text);

  signals:
    void selectedChanged();
    void isIntervalChanged();
    void isClockChanged();
    void isCustomChanged();
    void minutesChanged();
    void clockChanged();
    void expressionChanged();
    void previewChanged();

  private:
    void SetField(QString& field, const QString& value, void (RoutineEditorSchedule::*changed)());

    Clock now_;
    std::array<NamedOption, 4> options_;
    NamedOption selected_;
    QString minutes_ = QStringLiteral("15");
    QString clock_ = QStringLiteral("09:00");
    QString expression_;
};

}  // namespace brelk::desktop
