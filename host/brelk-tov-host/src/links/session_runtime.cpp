/*
 * Returns a session's view as a copy the caller can keep after inspect ends.
 */
#include "brelk/tov_host/links/session_runtime.hpp"

namespace brelk::host::links {

tov::SessionView SessionRuntime::view() const {
    tov::SessionView copy;
    inspect([&copy](const tov::SessionView& view) { copy = view; });
    return copy;
}

}  // namespace brelk::host::links
