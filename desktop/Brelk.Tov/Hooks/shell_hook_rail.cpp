#include "shell_hook_rail.hpp"

#include "hook_rail.hpp"
#include "shell_functions.hpp"

namespace brelk::desktop {

namespace {
constexpr const char* kName = "HookRail";
}

HookRail& ShellHookRail::Of(ShellViewModel& shell) {
    if (auto* rail = shell.findChild<HookRail*>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        return *rail;
    auto* rail = new HookRail(ShellFunctions::OpenOf(shell), ShellFunctions::SendOf(shell),
                              ShellFunctions::ShowFaultOf(shell), &shell);
    rail->setObjectName(QLatin1String(kName));
    ShellFunctions::Follow(shell, rail);
    return *rail;
}

}  // namespace brelk::desktop
