#include "work_activity.hpp"

#include <QMetaMethod>
#include <algorithm>
#include <chrono>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {

namespace text = common::text;

namespace {

QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

WorkActivity::WorkActivity(QString text, Time lastStep, QObject* parent, Clock clock)
    : QObject(parent),
      accessible_name_(std::move(text)),
      last_step_(lastStep),
      clock_(std::move(clock)) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &WorkActivity::elapsedChanged);
}

QString WorkActivity::Describe(std::span<const tov::FeedRow> rows,
                               const tov::SessionView* session) {
    if (session != nullptr && session->state == tov::session_state::running_hook &&
        session->active_hook_name && !session->active_hook_name->empty())
        return TovText::Format(tov_keys::HookRunningStatus, *session->active_hook_name,
                               std::max(session->active_hook_iteration, 1),
                               std::max(session->active_hook_max_iterations, 1));
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->kind == tov::row_kind::user || row->kind == tov::row_kind::end) break;
        if (row->kind == tov::row_kind::tool && row->status == tov::row_status::in_progress &&
            !text::is_blank(row->text))
            return TovText::Format(tov_keys::ExecutingCommand, CommandPreview(row->text));
    }
    const std::optional<std::string> phase =
        session != nullptr ? session->live_phase : std::nullopt;
    if (phase == "thinking") return utf8(TovText::Get(tov_keys::ThinkingEllipsis));
    if (phase == "responding") return utf8(TovText::Get(tov_keys::RespondingEllipsis));
    if (phase == "calling") return utf8(TovText::Get(tov_keys::PreparingCommandEllipsis));
    // A failed model call tried again: the agent's own line, with the attempt and the reason.
    if (phase == "retrying" && session->live_text && !text::is_blank(*session->live_text))
        return utf8(text::trim(*session->live_text));
    return utf8(TovText::Get(tov_keys::WorkingEllipsis));
}

WorkActivity* WorkActivity::From(std::span<const tov::FeedRow> rows, Time lastStep,
                                 const tov::SessionView* session, WorkActivity* existing,
                                 QObject* parent, Clock clock) {
    QString description = Describe(rows, session);
    if (existing != nullptr) {
        existing->Update(description, lastStep);
        return existing;
    }
    // Owned by `parent`, as every feed item of the window.
    return new WorkActivity(std::move(description), lastStep, parent, std::move(clock));
}

QString WorkActivity::CommandPreview(std::string_view command) {
    const std::string_view trimmed = text::trim(command);
    const std::size_t line_end = trimmed.find_first_of("\r\n");
    if (line_end == std::string_view::npos) return utf8(trimmed);
    return utf8(text::trim_end(trimmed.substr(0, line_end))) + QStringLiteral(" \u2026");
}

QString WorkActivity::ElapsedText(Time now, Time lastStep) {
    using namespace std::chrono;
    // Whole seconds and their remainders apart, so that no difference overflows.
    const auto now_s = floor<seconds>(now);
    const auto last_s = floor<seconds>(lastStep);
    std::int64_t whole = now_s.time_since_epoch().count() - last_s.time_since_epoch().count();
    const auto rest = (now - now_s) - (lastStep - last_s);
    if (whole > 0 && rest.count() < 0) --whole;
    return TovText::Format(tov_keys::ElapsedSeconds, std::max<std::int64_t>(whole, 0));
}

void WorkActivity::Update(const QString& text, Time lastStep) {
    setAccessibleName(text);
    setLastStep(lastStep);
    setPreview(QString());
}

void WorkActivity::setAccessibleName(const QString& text) {
    if (accessible_name_ == text) return;
    accessible_name_ = text;
    emit accessibleNameChanged();
}

void WorkActivity::setPreview(const QString& preview) {
    std::optional<QString> value;
    if (!text::is_blank(preview.toStdString())) value = preview;
    if (value == preview_) return;
    preview_ = std::move(value);
    emit previewChanged();
}

QDateTime WorkActivity::lastStepUtcDateTime() const {
    const auto ms =
        std::chrono::floor<std::chrono::milliseconds>(last_step_).time_since_epoch().count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void WorkActivity::setLastStep(Time lastStep) {
    if (last_step_ == lastStep) return;
    last_step_ = lastStep;
    emit lastStepUtcChanged();
    emit elapsedChanged();
}

WorkActivity::Time WorkActivity::now() const {
    return clock_ ? clock_()
                  : std::chrono::time_point_cast<Time::duration>(std::chrono::system_clock::now());
}

void WorkActivity::connectNotify(const QMetaMethod& signal) {
    if (signal != QMetaMethod::fromSignal(&WorkActivity::elapsedChanged)) return;
    if (++watchers_ == 1) ticker_.start();
}

void WorkActivity::disconnectNotify(const QMetaMethod& signal) {
    // An invalid method stands for a disconnection of every signal.
    if (signal.isValid() && signal != QMetaMethod::fromSignal(&WorkActivity::elapsedChanged))
        return;
    if (signal.isValid())
        watchers_ = std::max(watchers_ - 1, 0);
    else if (!isSignalConnected(QMetaMethod::fromSignal(&WorkActivity::elapsedChanged)))
        watchers_ = 0;
    if (watchers_ == 0) ticker_.stop();
}

}  // namespace brelk::desktop
