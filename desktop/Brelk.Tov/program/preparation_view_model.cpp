/*
 * Runs one piece of asynchronous work at a time and turns its outcome into properties that QML can
 * bind to. run() numbers the run and hands the work a completion; complete() accepts it only while
 * that run is going on, then updates the status and announces the end. The setters signal real
 * changes only, so bindings are not woken for equal values.
 */
#include "preparation_view_model.hpp"

#include <spdlog/logger.h>

#include <QPointer>

#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace {
QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
}  // namespace

PreparationViewModel::PreparationViewModel(std::shared_ptr<spdlog::logger> logger, Work work,
                                           FailureCallback onFailure, QObject* parent)
    : QObject(parent),
      logger_(std::move(logger)),
      work_(std::move(work)),
      on_failure_(std::move(onFailure)),
      status_(text_of(TovText::Get(tov_keys::LoadingWorkspace))) {}

void PreparationViewModel::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    emit statusChanged();
}

void PreparationViewModel::setFailed(bool failed) {
    if (failed == failed_) return;
    failed_ = failed;
    emit failedChanged();
}

void PreparationViewModel::setMotionAllowed(bool allowed) {
    if (allowed == motion_allowed_) return;
    motion_allowed_ = allowed;
    emit motionAllowedChanged();
}

QString PreparationViewModel::retryText() const { return text_of(TovText::Get(tov_keys::Retry)); }

void PreparationViewModel::run() {
    if (running_) return;
    // Set before the work starts, as the work may call its completion before work_ returns.
    running_ = true;
    // The number ties a completion to its run: one kept from run 1 is dropped while run 2 is going
    // on.
    const std::uint64_t run = ++run_;
    setFailed(false);
    setStatus(text_of(TovText::Get(tov_keys::LoadingWorkspace)));
    // Without any work the run succeeds at once and still emits finished().
    if (!work_) {
        complete(run, Status());
        return;
    }
    // The completion can outlive this object; the guarded pointer turns it into a no-op then.
    QPointer<PreparationViewModel> self(this);
    work_([self, run](Status outcome) {
        if (self) self->complete(run, std::move(outcome));
    });
}

void PreparationViewModel::complete(std::uint64_t run, Status outcome) {
    // A completion is taken once, for the run that is going on.
    if (!running_ || run != run_) return;
    // Cleared before the callback and the signals, so a handler of finished() can start the next
    // run.
    running_ = false;
    if (!outcome) {
        const auto failure = FailureDescription::Of(outcome.error());
        if (logger_) logger_->warn("TOV desktop preparation failed ({})", failure.Type);
        if (on_failure_) on_failure_(outcome.error());
        setStatus(text_of(TovText::Get(tov_keys::PrepareBuildFailed)) +
                  QString::fromStdString(outcome.error().message));
        // Follows the status, so whoever reacts to failedChanged already reads the failure text.
        setFailed(true);
    }
    emit finished();
}

}  // namespace brelk::desktop
