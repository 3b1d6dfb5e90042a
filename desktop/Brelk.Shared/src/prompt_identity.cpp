#include "brelk/desktop/prompt_identity.hpp"

#include "brelk/tov_contracts/vocabulary.hpp"

namespace brelk::desktop {

std::string PromptIdentity::ForKey(std::optional<std::string_view> agent,
                                   std::optional<std::string_view> key) {
    return tov::local::sha256_key(agent.value_or(""), key.value_or(""));
}

}  // namespace brelk::desktop
