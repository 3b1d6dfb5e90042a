#pragma once

// The verbs behind a project's settings: the command policy (policy-*), the
// workspace trust of the project folder (workspace-trust-set), the commit form's
// draft of a worktree (git-commit-draft-set) and the project's role skills
// (project-role-skill*). Each handler fills one row of the hub's VerbTable; file
// work runs on the hub's blocking pool.
//
//     verbs.policy = settings_verbs::policy_handler(services->policies);
//     verbs.workspace_trust_set = settings_verbs::trust_handler(services->trust);
//     verbs.git_commit_draft_set = settings_verbs::commit_draft_handler();
//     verbs.role_skill = settings_verbs::role_skill_handler();

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_host/links/verb_table.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"

namespace brelk::host::verbs::settings_verbs {

// The policy verbs the policy handler serves, in its rows' order.
std::span<const std::string_view> policy_verb_names();

// policy-get, policy-save-global, policy-reset-global, policy-save-project and
// policy-reset-project; every change publishes after the store's lock is released.
links::VerbHandler policy_handler(std::shared_ptr<stores::PolicyStore> store);

// Trusts the project folder unless `enabled` is false. Answers the project view;
// the trust store's own listener tells of a change, the hub publishes nothing.
links::VerbHandler trust_handler(std::shared_ptr<stores::TrustStore> store);

// Checks and stores the draft in the hub's CommitDraftTable, then publishes.
links::VerbHandler commit_draft_handler();

// The role skill verbs the role skill handler serves, in its rows' order.
std::span<const std::string_view> role_skill_verb_names();

// project-role-skills-list, project-role-skill-save and project-role-skill-reset.
links::VerbHandler role_skill_handler();

}  // namespace brelk::host::verbs::settings_verbs

namespace brelk::host::verbs {

// The role skills of a project: for each built-in role, its built-in skills in
// table order (each the project's override when it has one), then the project's
// own skill folders of that role in byte order. Fails when the project is not an
// existing absolute folder.
Result<std::vector<tov::RoleSkillView>> role_skill_catalog(std::string_view project);

}  // namespace brelk::host::verbs
