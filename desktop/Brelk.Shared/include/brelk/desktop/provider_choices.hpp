#pragma once

// The desktop's model choice on a provider connection. Unlike the host's own
// choice (tov::ProviderConnection::choice, which names the preset), the
// desktop's names the connection as the user called it.
//
//     auto choice = ProviderChoices::Choice(connection, "gpt-5");   // Provider = the access name
//     if (!providers.offers(choice)) label += suffix;                // a choice no longer offered

#include <string_view>

#include "brelk/tov_contracts/provider_records.hpp"

namespace brelk::desktop {

struct ProviderChoices {
    // Provider = the connection's access name, Model = `model`, Connection =
    // the connection's id, no effort. Whether the connection lists or marks
    // the model is not checked.
    static tov::ModelChoice Choice(const tov::ProviderConnection& connection,
                                   std::string_view model);
};

}  // namespace brelk::desktop
