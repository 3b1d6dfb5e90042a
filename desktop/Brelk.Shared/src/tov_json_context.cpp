// The event stream's reader.
#include "brelk/desktop/tov_json_context.hpp"

#include "brelk/desktop/json_document.hpp"

namespace brelk::desktop {

Result<std::optional<tov::ProjectView>> TovJsonContext::ReadProjectView(std::string_view line) {
    return read_document<tov::ProjectView>(line, tov::codec::Rules::desktop_events());
}

}  // namespace brelk::desktop
