#include "tab_status.hpp"

namespace brelk::desktop {

TabStatus::TabStatus(QObject* parent)
    : QObject(parent),
      dismiss_fault_(new AsyncCommand(
          [this](const QVariant&, AsyncCommand::Done done) {
              setFault({});
              done();
          },
          this)),
      dismiss_notice_(new AsyncCommand(
          [this](const QVariant&, AsyncCommand::Done done) {
              setNotice({});
              done();
          },
          this)) {}

void TabStatus::setFault(const QString& fault) {
    if (fault_ == fault) return;
    fault_ = fault;
    emit faultChanged();
}

void TabStatus::setNotice(const QString& notice) {
    const QString text = notice.trimmed();
    if (notice_ == text) return;
    notice_ = text;
    emit noticeChanged();
}

}  // namespace brelk::desktop
