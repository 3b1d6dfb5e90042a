#pragma once

// What the application object builds the shell with: the update service through
// the shell's update role (the tab factory is ShellTabKinds).
//
//     UpdatesForShell updates(service);
//     shell.AttachUpdates(&updates);

#include <functional>
#include <memory>
#include <mutex>

#include "shell_roles.hpp"

namespace brelk::desktop {

class TovUpdateService;

class UpdatesForShell final : public ShellUpdates {
  public:
    explicit UpdatesForShell(TovUpdateService& updates) : updates_(updates) {}

    ShellUpdateState Current() const override;
    int Subscribe(std::function<void(ShellUpdateState)> changed) override;
    void Unsubscribe(int id) override;
    void ApplyAndRestart() override;

  private:
    TovUpdateService& updates_;
};

}  // namespace brelk::desktop
