#pragma once

// One value travelling on a connection: the JSON value and the bookkeeping the executor keeps
// beside it. Node kinds read only `value` of their inputs and create outputs with every other
// field empty.
//
//     PortValue in{.value = 42};
//     in.value.get<int>();   // 42

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brelk/flow_engine/frame_context.hpp"

namespace brelk::flow {

// One value waiting in an input queue. `note` and `trail` belong to the producers and
// consumers of values; the scheduler copies them unchanged.
struct InputItem {
    nlohmann::json value;
    FrameContext context;
    std::optional<std::string> note;
    std::vector<std::string> trail;

    friend bool operator==(const InputItem&, const InputItem&) = default;
};

// The name node kinds use for the same envelope.
using PortValue = InputItem;

}  // namespace brelk::flow
