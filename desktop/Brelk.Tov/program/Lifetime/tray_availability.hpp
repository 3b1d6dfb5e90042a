#pragma once

// Whether the desktop can show a tray icon now, and a watch on that answer.
// Desktops without a notification area (GNOME without an extension, a bare X
// server) have none; the answer can change while the program runs.
//
//     SystemTrayAvailability tray;
//     if (!tray.Check()) endInsteadOfHiding();
//     auto watch = tray.Monitor([&] { recheck(); });   // polls every 2 s

#include <chrono>
#include <functional>
#include <memory>

namespace brelk::desktop {

class TrayAvailability {
  public:
    // Ends the calls when destroyed.
    class Subscription {
      public:
        virtual ~Subscription() = default;
    };

    virtual ~TrayAvailability() = default;
    virtual bool Check() = 0;
    // Calls `changed` on the interface thread when the answer may have changed; none
    // where availability never changes.
    virtual std::unique_ptr<Subscription> Monitor(std::function<void()> changed) = 0;
};

// The system's answer (QSystemTrayIcon), polled on the interface thread.
class SystemTrayAvailability final : public TrayAvailability {
  public:
    static constexpr std::chrono::milliseconds kPoll{2000};

    bool Check() override;
    std::unique_ptr<Subscription> Monitor(std::function<void()> changed) override;
};

}  // namespace brelk::desktop
