#include "routine_presentation.hpp"

#include <filesystem>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

QString RoutinePresentation::Title(const tov::FlowTriggerView& routine) {
    const QString name = ToQString(routine.name);
    if (!name.trimmed().isEmpty()) return name;
    if (routine.flow_path.empty()) return {};
    return ToQString(std::filesystem::path(routine.flow_path).stem().string());
}

}  // namespace brelk::desktop
