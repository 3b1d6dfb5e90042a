#include "flow_run_labels.hpp"

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

QString FlowRunLabels::State(std::optional<std::string_view> state) {
    if (!state) return {};
    if (*state == "running") return TovText::Text(tov_keys::Working);
    if (*state == "succeeded") return TovText::Text(tov_keys::Succeeded);
    if (*state == "cancelled") return TovText::Text(tov_keys::Cancelled);
    if (*state == "failed") return TovText::Text(tov_keys::FlowFailed);
    if (*state == "paused") return TovText::Text(tov_keys::FlowPaused);
    return ToQString(*state);
}

}  // namespace brelk::desktop
