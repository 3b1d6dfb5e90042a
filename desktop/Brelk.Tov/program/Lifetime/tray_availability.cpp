/*
 * Reads the tray's state from QSystemTrayIcon and watches it with a timer owned by the
 * subscription handed to the caller, so destroying that subscription ends the polling.
 */
#include "tray_availability.hpp"

#include <QSystemTrayIcon>
#include <QTimer>

namespace brelk::desktop {

namespace {

class PollingSubscription final : public TrayAvailability::Subscription {
  public:
    // The first answer is taken here, so the callback runs for a later difference and not for the
    // starting state. The tray is held by reference and must outlive the subscription.
    PollingSubscription(TrayAvailability& tray, std::function<void()> changed)
        : tray_(tray), changed_(std::move(changed)), last_(tray.Check()) {
        timer_.setInterval(SystemTrayAvailability::kPoll);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            const bool now = tray_.Check();
            if (now == last_) return;
            last_ = now;
            changed_();
        });
        timer_.start();
    }

  private:
    TrayAvailability& tray_;
    std::function<void()> changed_;
    bool last_;
    QTimer timer_;
};

}  // namespace

bool SystemTrayAvailability::Check() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::unique_ptr<TrayAvailability::Subscription> SystemTrayAvailability::Monitor(
    std::function<void()> changed) {
    return std::make_unique<PollingSubscription>(*this, std::move(changed));
}

}  // namespace brelk::desktop
