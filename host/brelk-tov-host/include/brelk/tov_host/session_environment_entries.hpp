#pragma once

// The entries of the session environment that pass a session's folder or record on to
// the host's stores: the command policy that applies, its revision, the folder's trust,
// and the saving of a session's record while the hub lives.
//
//     auto policy = session_hub::effective_policy_for(*trust, *policies, view.project);

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "brelk/tov_contracts/session_view.hpp"
#include "brelk/tov_host/policy_store.hpp"
#include "brelk/tov_host/trust_store.hpp"

namespace brelk::host::session_hub {

// The policy for the folder under its trust: an untrusted folder gets the global policy.
nlohmann::ordered_json effective_policy_for(const stores::TrustStore& trust, const stores::PolicyStore& policies,
                                            std::string_view folder);

std::uint64_t policy_revision_for(const stores::PolicyStore& policies, std::string_view folder);

bool is_trusted(const stores::TrustStore& trust, std::string_view folder);

// Hands the record to `update(hub, view)` while the hub exists; after it is gone the
// record is dropped.
template <class Hub, class Update>
void save_session_record(const std::weak_ptr<Hub>& hub, const tov::SessionView& view, Update&& update) {
    if (const auto alive = hub.lock()) std::forward<Update>(update)(*alive, view);
}

}  // namespace brelk::host::session_hub
