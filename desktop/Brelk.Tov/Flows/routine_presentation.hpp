#pragma once

// How a routine is named on screen: its name, else its flow file's name without the extension.
//
//     RoutinePresentation::Title(routine)   // "nightly" for an unnamed /p/flows/nightly.brelkflow

#include <QString>

#include "brelk/tov_contracts/automation_records.hpp"

namespace brelk::desktop {

struct RoutinePresentation {
    // The name as it stands when it is not blank; the empty text without a name or flow file.
    static QString Title(const tov::FlowTriggerView& routine);
};

}  // namespace brelk::desktop
