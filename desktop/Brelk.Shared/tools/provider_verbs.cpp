// The probe's verbs of model filters and prompt identities.
#include <iostream>
#include <optional>
#include <string>

#include "brelk/desktop/hook_rules.hpp"
#include "brelk/desktop/prompt_identity.hpp"
#include "probe_verbs.hpp"

namespace brelk::desktop::probe {

// Each verb checks its argument count, then prints one answer from the desktop library: whether a
// filter matches a model choice, or the identity for a key.
int model_filter_verb(Arguments args) {
    if (args.size() != 1 && args.size() != 3) return usage();
    // Stays empty with one argument, so the filter is tried against no choice at all.
    std::optional<tov::ModelChoice> choice;
    if (args.size() == 3) choice = tov::ModelChoice{std::string(args[1]), std::string(args[2])};
    std::cout << (ModelFilterMatcher::Matches(args[0], choice) ? "true" : "false") << "\n";
    return 0;
}

int prompt_identity_verb(Arguments args) {
    if (args.size() != 2) return usage();
    std::cout << PromptIdentity::ForKey(args[0], args[1]) << "\n";
    return 0;
}

}  // namespace brelk::desktop::probe
