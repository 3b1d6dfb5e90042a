/*
 * Answers questions about a folder's policy and trust from the stores passed in, keeping no state
 * of its own.
 */
#include "brelk/tov_host/session_environment_entries.hpp"

namespace brelk::host::session_hub {

nlohmann::ordered_json effective_policy_for(const stores::TrustStore& trust, const stores::PolicyStore& policies,
                                            std::string_view folder) {
    // Trust is looked up on each call and handed to the policy store along with the folder.
    return policies.effective_policy_json(folder, stores::is_workspace_trusted(trust, folder));
}

std::uint64_t policy_revision_for(const stores::PolicyStore& policies, std::string_view folder) {
    return policies.policy_revision(folder);
}

bool is_trusted(const stores::TrustStore& trust, std::string_view folder) {
    return stores::is_workspace_trusted(trust, folder);
}

}  // namespace brelk::host::session_hub
