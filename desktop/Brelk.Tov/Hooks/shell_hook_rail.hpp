#pragma once

// The shell's one hook rail, made on first use and living as long as the shell: it follows the
// shell's project, snapshots and shown tab, opens editor tabs through the shell, sends through
// it and shows its faults on the left rail's fault line.
//
//     HookRail& hooks = ShellHookRail::Of(shell);   // the same rail on every call

namespace brelk::desktop {

class HookRail;
class ShellViewModel;

struct ShellHookRail {
    static HookRail& Of(ShellViewModel& shell);
};

}  // namespace brelk::desktop
