#include "brelk/desktop/round_status.hpp"

#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::desktop {

// The desktop never runs inside a host request, so the host's label comes out English.
std::string RoundStatus::Label(std::optional<std::string_view> stop_reason) {
    return tov::RoundStatus::label(stop_reason);
}

}  // namespace brelk::desktop
