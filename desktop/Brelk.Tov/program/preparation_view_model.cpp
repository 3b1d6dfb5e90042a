#include "preparation_view_model.hpp"

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace {
QString text_of(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
}  // namespace

PreparationViewModel::PreparationViewModel(Work work, QObject* parent)
    : QObject(parent), work_(std::move(work)), status_(text_of(TovText::Get(tov_keys::LoadingWorkspace))) {}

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
    setFailed(false);
    setStatus(text_of(TovText::Get(tov_keys::LoadingWorkspace)));
    if (work_) work_(*this);
    emit finished();
}

void PreparationViewModel::fail(const QString& message) {
    setStatus(text_of(TovText::Get(tov_keys::PrepareBuildFailed)) + message);
    setFailed(true);
}

}  // namespace brelk::desktop
