#pragma once

// The words a flow run's state is shown with, wherever runs or routines show it.
//
//     FlowRunLabels::State("paused")     // "Paused on breakpoint"
//     FlowRunLabels::State("draining")   // "draining": an unknown state as it stands

#include <QString>
#include <optional>
#include <string_view>

namespace brelk::desktop {

struct FlowRunLabels {
    // "running" "Working", "succeeded" "Succeeded", "cancelled" "Cancelled", "failed" "Flow
    // failed", "paused" "Paused on breakpoint"; any other state unchanged; none the empty text.
    static QString State(std::optional<std::string_view> state);
};

}  // namespace brelk::desktop
