/*
 * Answers the session environment's questions about policy, trust and skills by combining the
 * trust store with the policy and skill stores. Trust is looked up again on each call, so a
 * changed decision applies from the next call on.
 */
#include "sessions/session_environment_entries.hpp"

#include "brelk/tov_host/stores/role_skills.hpp"

namespace brelk::host::sessions {

nlohmann::ordered_json effective_policy_for(const stores::TrustStore& trust,
                                            const stores::PolicyStore& policies,
                                            std::string_view folder) {
    return policies.effective_policy_json(folder, stores::is_workspace_trusted(trust, folder));
}

std::uint64_t policy_revision_for(const stores::PolicyStore& policies, std::string_view folder) {
    return policies.policy_revision(folder);
}

std::optional<nlohmann::json> agent_skills_for(stores::SkillCatalog* catalog,
                                               const stores::TrustStore* trust,
                                               const tov::SessionView& view) {
    // Without a trust store the project counts as trusted, the same rule as in agent_policy_for.
    const bool trusted = trust == nullptr || stores::is_workspace_trusted(*trust, view.project);
    auto settings = stores::session_skills_settings(catalog, trusted, view);
    if (!settings) return std::nullopt;
    return nlohmann::json(*settings);
}

// Converting the ordered policy to plain json sorts the object keys, so the agent's copy does not
// keep the policy's own key order.
nlohmann::json agent_policy_for(const stores::TrustStore* trust,
                                const stores::PolicyStore& policies, const tov::SessionView& view) {
    if (trust != nullptr)
        return nlohmann::json(effective_policy_for(*trust, policies, view.project));
    return nlohmann::json(policies.effective_policy_json(view.project, true));
}

bool is_trusted(const stores::TrustStore& trust, std::string_view folder) {
    return stores::is_workspace_trusted(trust, folder);
}

}  // namespace brelk::host::sessions
