#include "brelk/desktop/provider_choices.hpp"

#include <string>

namespace brelk::desktop {

tov::ModelChoice ProviderChoices::Choice(const tov::ProviderConnection& connection,
                                         std::string_view model) {
    return tov::ModelChoice{connection.access.name, std::string(model), connection.id,
                            std::nullopt};
}

}  // namespace brelk::desktop
