#include "flow_run_labels.hpp"

#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {

QString FlowRunLabels::State(std::optional<std::string_view> state) {
    if (!state) return {};
    if (*state == tov::run_state::running) return TovText::Text(tov_keys::Working);
    if (*state == tov::run_state::succeeded) return TovText::Text(tov_keys::Succeeded);
    if (*state == tov::run_state::cancelled) return TovText::Text(tov_keys::Cancelled);
    if (*state == tov::run_state::failed) return TovText::Text(tov_keys::FlowFailed);
    if (*state == tov::run_state::paused) return TovText::Text(tov_keys::FlowPaused);
    return ToQString(*state);
}

}  // namespace brelk::desktop
