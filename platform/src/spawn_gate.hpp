// Held shared by Process::spawn from the fork until the new child is reported, and
// exclusively by whoever tells children it spawned from children that came back to it.
#pragma once

#include <shared_mutex>

namespace brelk::platform::detail {

std::shared_mutex& spawn_gate();

}  // namespace brelk::platform::detail
