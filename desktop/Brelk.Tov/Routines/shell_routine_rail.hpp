#pragma once

// The shell's one routine rail, made on first use and living as long as the shell: it follows
// the shell's project, snapshots, active tab and session indicators, opens tabs through the
// shell, sends through it and shows its faults on the left rail's fault line.
//
//     RoutineRail& routines = ShellRoutineRail::Of(shell);   // the same rail on every call

namespace brelk::desktop {

class RoutineRail;
class ShellViewModel;

struct ShellRoutineRail {
    static RoutineRail& Of(ShellViewModel& shell);
};

}  // namespace brelk::desktop
