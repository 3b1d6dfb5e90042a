#include "brelk/desktop/desktop_policy.hpp"

#include <utility>

namespace brelk::desktop {

DesktopPolicy::DesktopPolicy(WorkspaceTabs& workspace, std::shared_ptr<IAutostart> autostart,
                             bool autostartAvailable)
    : workspace_(workspace),
      autostart_(std::move(autostart)),
      autostartAvailable_(autostartAvailable) {}

Status DesktopPolicy::Configure(bool autostart, bool stopOnExit) {
    if (!autostartAvailable_) {
        workspace_.Autostart = false;
    } else if (autostart != workspace_.Autostart) {
        if (autostart_ && !dynamic_cast<const DisabledAutostart*>(autostart_.get())) {
            if (auto registered = autostart_->Set(autostart); !registered) return registered;
        }
        workspace_.Autostart = autostart;
    }
    workspace_.StopOnExit = stopOnExit;
    return {};
}

}  // namespace brelk::desktop
