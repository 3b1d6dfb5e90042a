/*
 * Checks how a session's surroundings are looked up from the stores: trust decides whether a
 * folder gets its project's own command policy or the global one. It also checks that a session
 * record reaches the hub through a weak pointer, and so only while something still owns the hub.
 * The stores are real ones on files in a temporary directory.
 */
#include "sessions/session_environment_entries.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

tov::CommandPolicyConfig denying(const char* pattern) {
    tov::CommandPolicyConfig policy;
    policy.commands.push_back({.pattern = pattern, .action = "deny"});
    return policy;
}

TEST(SessionEnvironmentEntries, ThePolicyOfAFolderFollowsItsTrust) {
    test_support::TempDir tmp("tov-entries");
    auto trust = stores::TrustStore::load(tmp / "trusted-projects.json");
    auto policies =
        stores::PolicyStore::load(tmp / "command-policy.json", tmp / "project-policies.json");
    ASSERT_TRUE(policies->save_project("/work/app", denying("make")));
    const auto global = policies->effective_policy_json("/work/app", false);
    const auto project = policies->effective_policy_json("/work/app", true);
    // Guards the comparisons below: if both policies came out equal, they would pass whichever one
    // was returned.
    ASSERT_NE(global, project);

    // A folder nobody has marked counts as untrusted, so its saved policy is ignored for now.
    EXPECT_FALSE(sessions::is_trusted(*trust, "/work/app"));
    EXPECT_EQ(sessions::effective_policy_for(*trust, *policies, "/work/app"), global);
    trust->set_trusted("/work/app", true);
    // Trust was set on "/work/app" alone, and the worktree folder below it is covered too.
    EXPECT_TRUE(sessions::is_trusted(*trust, "/work/app/.worktrees/feature"));
    EXPECT_EQ(sessions::effective_policy_for(*trust, *policies, "/work/app"), project);
    EXPECT_EQ(sessions::policy_revision_for(*policies, "/work/app"),
              policies->policy_revision("/work/app"));
}

TEST(SessionEnvironmentEntries, ARecordIsSavedOnlyWhileTheHubLives) {
    struct Hub {
        std::vector<std::string> saved;
    };
    auto hub = std::make_shared<Hub>();
    const std::weak_ptr<Hub> weak = hub;
    tov::SessionView view;
    view.id = "0123456789abcdef0123456789abcdef";
    const auto update = [](Hub& h, const tov::SessionView& v) { h.saved.push_back(v.id); };
    sessions::save_session_record(weak, view, update);
    EXPECT_EQ(hub->saved, std::vector<std::string>{view.id});
    // Drops the only owner, so the weak pointer can no longer be locked and the update must not
    // run.
    hub.reset();
    sessions::save_session_record(weak, view, update);  // dropped
}

}  // namespace
}  // namespace brelk::host
