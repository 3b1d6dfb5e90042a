#pragma once

// The hook verbs (hook-save, hook-toggle, hook-delete) of the desktop's hook
// editor and rail: checks and the row write in one critical section of the store's
// hook edit lock, the change published after it is released. Every success answers
// with the project's hooks after the change.
//
//     verbs.hook = hook_verbs::handler(databases.automation, services->trust);

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"

namespace brelk::host::verbs::hook_verbs {

inline constexpr std::int32_t kDefaultIterations = 3;
inline constexpr std::int32_t kMaxIterations = 20;

// Without a trust store every project counts as trusted.
links::VerbHandler handler(std::shared_ptr<stores::AutomationDb> store,
                           std::shared_ptr<stores::TrustStore> trust);

// The verbs the handler serves, in its rows' order.
std::span<const std::string_view> verb_names();

}  // namespace brelk::host::verbs::hook_verbs
