/*
 * Adapts the update service to the interface the shell expects, translating each snapshot into the
 * shell's own state type, both on request and on every change.
 */
#include "shell_parts.hpp"

#include "brelk/desktop/tov_update_service.hpp"

namespace brelk::desktop {

namespace {
// The status travels as the number of its enumerator, so the shell's reading of it depends on the
// order of that enumeration.
ShellUpdateState state_of(const UpdateSnapshot& snapshot) {
    return {static_cast<int>(snapshot.Status), snapshot.Version, snapshot.Progress, snapshot.Error};
}
}  // namespace

ShellUpdateState UpdatesForShell::Current() const { return state_of(updates_.Current()); }

int UpdatesForShell::Subscribe(std::function<void(ShellUpdateState)> changed) {
    return static_cast<int>(updates_.SubscribeChanged(
        [changed = std::move(changed)](const UpdateSnapshot& s) { changed(state_of(s)); }));
}

void UpdatesForShell::Unsubscribe(int id) {
    updates_.UnsubscribeChanged(static_cast<std::size_t>(id));
}

void UpdatesForShell::ApplyAndRestart() { (void)updates_.ApplyAndRestart(); }

}  // namespace brelk::desktop
