#pragma once

// What a tab says over its content: the fault of its last action and a passing notice, each with
// the command that dismisses it. Every tab has one (`TabViewModel::tabStatus()`); the views read
// `viewModel.tabStatus.fault`, `viewModel.tabStatus.hasNotice` and so on.
//
//     tab.tabStatus()->setFault(reply.error().message);   // the banner shows it
//     tab.tabStatus()->dismissFaultCommand()->execute();  // and it is gone
//
// A notice is kept trimmed; a blank one is none. Interface thread only; a child of its tab.

#include <QObject>
#include <QString>

#include "async_command.hpp"

namespace brelk::desktop {

class TabStatus final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fault READ fault WRITE setFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(bool hasFault READ hasFault NOTIFY faultChanged FINAL)
    Q_PROPERTY(QString notice READ notice WRITE setNotice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* dismissFaultCommand READ dismissFaultCommand CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* dismissNoticeCommand READ dismissNoticeCommand CONSTANT FINAL)

  public:
    explicit TabStatus(QObject* parent);

    const QString& fault() const noexcept { return fault_; }
    void setFault(const QString& fault);
    bool hasFault() const noexcept { return !fault_.isEmpty(); }
    const QString& notice() const noexcept { return notice_; }
    void setNotice(const QString& notice);
    bool hasNotice() const noexcept { return !notice_.isEmpty(); }

    AsyncCommand* dismissFaultCommand() const noexcept { return dismiss_fault_; }
    AsyncCommand* dismissNoticeCommand() const noexcept { return dismiss_notice_; }

  signals:
    void faultChanged();
    void noticeChanged();

  private:
    QString fault_;
    QString notice_;
    AsyncCommand* dismiss_fault_;
    AsyncCommand* dismiss_notice_;
};

}  // namespace brelk::desktop
