#pragma once

// The entries of the session environment that pass a session's folder or record on to
// the host's stores: the command policy that applies, its revision, the folder's trust,
// the skills and policy its agent gets, and the saving of a session's record while the
// hub lives.
//
//     auto policy = sessions::effective_policy_for(*trust, *policies, view.project);
//     auto sent = sessions::agent_policy_for(trust.get(), *policies, view);  // session/new

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"

namespace brelk::host::stores {
class SkillCatalog;
}

namespace brelk::host::sessions {

// The policy for the folder under its trust: an untrusted folder gets the global policy.
nlohmann::ordered_json effective_policy_for(const stores::TrustStore& trust,
                                            const stores::PolicyStore& policies,
                                            std::string_view folder);

std::uint64_t policy_revision_for(const stores::PolicyStore& policies, std::string_view folder);

// What a session's agent is told when its agent session opens, under the trust of
// the session's project (trusted when there is no trust store): the skills settings
// of the session's role (nothing for a trusted project without them), and the
// command policy that applies to the project. They run with the session locked and
// take only their stores' own locks.
std::optional<nlohmann::json> agent_skills_for(stores::SkillCatalog* catalog,
                                               const stores::TrustStore* trust,
                                               const tov::SessionView& view);
nlohmann::json agent_policy_for(const stores::TrustStore* trust,
                                const stores::PolicyStore& policies, const tov::SessionView& view);

bool is_trusted(const stores::TrustStore& trust, std::string_view folder);

// Hands the record to `update(hub, view)` while the hub exists; after it is gone the
// record is dropped.
template <class Hub, class Update>
void save_session_record(const std::weak_ptr<Hub>& hub, const tov::SessionView& view,
                         Update&& update) {
    if (const auto alive = hub.lock()) std::forward<Update>(update)(*alive, view);
}

}  // namespace brelk::host::sessions
