#pragma once

// The two start- and exit-related settings as the settings screen changes them.
//
//     DesktopPolicy policy(shell.Workspace, autostart, !paths.Portable());
//     if (auto ok = policy.Configure(autostart, stopOnExit); !ok) show(ok.error().message);
//     else store.Save(shell.Workspace);
//
// Configure may write the autostart entry: call it off the interface thread, or
// accept one small atomic file write there.

#include <memory>

#include "brelk/common/error.hpp"
#include "brelk/desktop/autostart.hpp"
#include "brelk/desktop/workspace_tabs.hpp"

namespace brelk::desktop {

class DesktopPolicy {
  public:
    // `workspace` is the live record (it must outlive the policy); autostart is
    // available unless the data folder is portable.
    DesktopPolicy(WorkspaceTabs& workspace, std::shared_ptr<IAutostart> autostart,
                  bool autostartAvailable);

    // Applies the choices to the record: without autostart it stays false;
    // otherwise a changed value is registered first (a failure leaves the record
    // as it was and is returned; DisabledAutostart is never called). Stop-on-exit
    // is stored in every case. The caller saves the workspace file.
    Status Configure(bool autostart, bool stopOnExit);

    WorkspaceTabs& Workspace() const noexcept { return workspace_; }
    const std::shared_ptr<IAutostart>& Registered() const noexcept { return autostart_; }
    bool AutostartAvailable() const noexcept { return autostartAvailable_; }

  private:
    WorkspaceTabs& workspace_;
    std::shared_ptr<IAutostart> autostart_;
    bool autostartAvailable_;
};

}  // namespace brelk::desktop
