/*
 * Tests the two stores that govern what may run in a folder: which projects are trusted, and which
 * command policy applies to a project. Both read JSON files, reduce folder paths to keys in which
 * letter case counts, and raise a revision when something changes. Damaged input falls back to a
 * fixed state: no trust entries, the built-in global policy, or no project overrides. They part
 * ways when a write fails: the trust store keeps the change in memory, whereas the policy store
 * reports failure and keeps the policy it had.
 */
#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/test_support/undeletable.hpp"
#include "brelk/tov_host/stores/policy_store.hpp"
#include "brelk/tov_host/stores/trust_store.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(WorkspaceTrust, WorktreesInheritOneLevelAndOwnEntriesWin) {
    TempDir tmp("tov-trust");
    const fs::path file = tmp / "trusted-projects.json";
    // The relative entry "rel" is in the list to show that it grants nothing.
    write_text(
        file,
        R"({"trusted":["/Repo","/other/.worktrees/w","rel"],"untrusted":["/Repo/.worktrees/bad"]})");
    const auto trust = stores::TrustStore::load(file);
    struct Case {
        const char* folder;
        bool trusted;
    };
    // A folder's own entry decides first; failing that, a folder directly below .worktrees takes
    // the trust of the repository above it. So /Repo/.worktrees/feature follows /Repo, while
    // /Repo/.worktrees/bad keeps its own entry. Trust does not pass upwards: /other stays
    // untrusted although its worktree is trusted.
    const Case cases[] = {
        {"/Repo", true},
        {"/Repo/", true},
        {"/repo", false},  // letter case tells folders apart
        {"/REPO/", false},
        {"/Repo/.worktrees/feature", true},
        {"/Repo/.WORKTREES/feature", false},
        {"/Repo/.worktrees/feature/sub", false},  // only one level is inherited
        {"/Repo/.worktrees/bad", false},          // the worktree's own entry wins
        {"/Repo/sub", false},
        {"/other/.worktrees/w", true},
        {"/other", false},
        {"repo", false},  // relative folders are never trusted
        {"rel", false},
        {"", false},
        {"   ", false},
        {"/.worktrees/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stores::is_workspace_trusted(*trust, c.folder), c.trusted) << c.folder;
}

TEST(WorkspaceTrust, AFolderInBothListsIsUntrustedAndDamagedFilesLoadEmpty) {
    TempDir tmp("tov-trust");
    const fs::path file = tmp / "trusted-projects.json";
    // Capitalized property names are read as well. "/a" and "/a/" are one key, so the untrusted
    // entry removes the trusted one, and the blank entry is dropped.
    write_text(file, R"({"Trusted":["/a","/b/"," "],"Untrusted":["/a/"]})");
    const auto state = stores::read_workspace_trust(file);
    EXPECT_EQ(state.trusted, (std::set<std::string>{"/b"}));
    EXPECT_EQ(state.untrusted, (std::set<std::string>{"/a"}));
    // Broken syntax, a wrong root, an entry that is no string, a repeated property and text after
    // the end each discard the whole file, so no part of a doubtful list grants trust.
    for (const char* text :
         {"{bad", "[]", R"({"trusted":[1]})", R"({"trusted":[],"trusted":[]})", "{} x"}) {
        write_text(file, text);
        EXPECT_EQ(stores::read_workspace_trust(file), stores::TrustedWorkspaceState{}) << text;
    }
    // A missing file reads the same as an empty one.
    EXPECT_EQ(stores::read_workspace_trust(tmp / "missing.json"), stores::TrustedWorkspaceState{});
}

TEST(WorkspaceTrust, ChangesWriteSortedKeysOnceAndRaiseTheRevision) {
    TempDir tmp("tov-trust");
    const fs::path file = tmp / "trusted-projects.json";
    const auto trust = stores::TrustStore::load(file);
    int calls = 0;
    // Counts the notifications, to be compared with the changes that took effect.
    trust->set_on_change([&calls] { ++calls; });
    EXPECT_TRUE(trust->set_trusted("/Work/B", true));
    EXPECT_TRUE(trust->set_trusted("/work/a", true));
    // Byte order puts the capital W first. Both lists are written even when one is empty.
    EXPECT_EQ(read_text(file), R"({"trusted":["/Work/B","/work/a"],"untrusted":[]})");
    EXPECT_EQ(trust->revision(), 2u);
    EXPECT_FALSE(stores::is_workspace_trusted(*trust, "/work/b"));  // another folder
    // Removed so that a needless write would show as a new file.
    fs::remove(file);
    EXPECT_FALSE(trust->set_trusted("/work/./a/", true));  // same key: nothing happens
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(trust->revision(), 2u);
    // A relative folder is refused without a change; the revision goes from 2 to 3 with the next
    // call, not with this one.
    EXPECT_FALSE(trust->set_trusted("relative", true));
    // The key moves from one list to the other, so it is not left in both.
    EXPECT_TRUE(trust->set_trusted("/work/a", false));
    EXPECT_EQ(read_text(file), R"({"trusted":["/Work/B"],"untrusted":["/work/a"]})");
    EXPECT_EQ(trust->revision(), 3u);
    // Three changes took effect and two calls did nothing, hence three notifications and revision
    // 3.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(stores::is_workspace_trusted(*trust, "/work/a"));
    // What is on disk reads back as exactly the state in memory.
    EXPECT_EQ(stores::read_workspace_trust(file), trust->state());
}

TEST(WorkspaceTrust, AFailedWriteKeepsTheChangeInMemory) {
    TempDir tmp("tov-trust");
    // A regular file in place of the folder makes every write below it fail.
    write_text(tmp / "blocker", "x");
    const auto trust = stores::TrustStore::load(tmp / "blocker/trusted-projects.json");
    // The result tells that the state changed, not that it was saved. The revision rises too, so
    // the decision holds for as long as this store lives.
    EXPECT_TRUE(trust->set_trusted("/p", true));
    EXPECT_TRUE(stores::is_workspace_trusted(*trust, "/p"));
    EXPECT_EQ(trust->revision(), 1u);
}

// Builds a policy with a single rule and leaves the other fields at their defaults, so tests can
// recognize it by its pattern.
tov::CommandPolicyConfig policy_with(const char* pattern, const char* action = "deny") {
    tov::CommandPolicyConfig policy;
    policy.commands.push_back({.pattern = pattern, .action = action});
    return policy;
}

TEST(PolicyFiles, DamagedGlobalFilesGiveTheBuiltInPolicy) {
    TempDir tmp("tov-policy");
    const fs::path file = tmp / "command-policy.json";
    // The file does not exist yet, which also gives the built-in policy.
    EXPECT_EQ(stores::read_global_policy(file), tov::CommandPolicyConfig::built_in());
    // Another schema version, one rule with a blank pattern or a second document after the first
    // rejects the file as a whole; nothing is taken over from it.
    for (const char* text :
         {"{bad", R"({"schemaVersion":2})", R"({"commands":[{"pattern":" ","action":"deny"}]})",
          "{} {}", "\"x\"", ""}) {
        write_text(file, text);
        EXPECT_EQ(stores::read_global_policy(file), tov::CommandPolicyConfig::built_in()) << text;
    }
    // Property names may be capitalized; values are trimmed, and the actions put in small letters:
    // " DENY " becomes "deny".
    write_text(
        file,
        R"({"WriteOutsideWorkspace":" DENY ","commands":[{"pattern":" ls ","action":"Allow"}]})");
    const auto read = stores::read_global_policy(file);
    EXPECT_EQ(read.write_outside_workspace, "deny");
    ASSERT_EQ(read.commands.size(), 1u);
    EXPECT_EQ(read.commands[0].pattern, "ls");
    EXPECT_EQ(read.commands[0].action, "allow");
}

TEST(PolicyFiles, AnInvalidProjectEntryIsDroppedAlone) {
    TempDir tmp("tov-policy");
    const fs::path file = tmp / "project-policies.json";
    // The two literals join into one object. Its other three entries fail for separate reasons: an
    // unsupported schema version, an empty folder and a value that is no object.
    write_text(file, R"({"/Work/App/":{"commands":[{"pattern":"make","action":"ask"}]},)"
                     R"("/bad":{"schemaVersion":3},"":{},"/other":5})");
    const auto overrides = stores::read_project_policies(file);
    ASSERT_EQ(overrides.size(), 1u);
    // The map key has lost the trailing slash, while the entry keeps the path as it was written.
    const auto& entry = overrides.at("/Work/App");
    EXPECT_EQ(entry.project, "/Work/App/");
    EXPECT_EQ(entry.policy.commands.at(0).pattern, "make");
    // An unusable root cannot be dropped entry by entry, so no overrides remain.
    for (const char* text : {"[]", "{bad", "\"x\""}) {
        write_text(file, text);
        EXPECT_TRUE(stores::read_project_policies(file).empty()) << text;
    }
}

TEST(PolicyStore, ViewsAndEffectivePolicies) {
    TempDir tmp("tov-policy");
    const auto store =
        stores::PolicyStore::load(tmp / "command-policy.json", tmp / "project-policies.json");
    ASSERT_TRUE(store->save_project("/Work/App", policy_with("make")));
    // Asked for with a trailing slash and saved without one: both lead to the same override.
    const auto view = store->view("/Work/App/");
    ASSERT_TRUE(view.project);
    EXPECT_EQ(view.project->commands.at(0).pattern, "make");
    // The override replaces the global policy as a whole; the built-in rules are not merged in.
    EXPECT_EQ(view.effective, *view.project);
    EXPECT_EQ(view.global, tov::CommandPolicyConfig::built_in());
    EXPECT_EQ(view.platform_enforcement, "linux_landlock");
    // A folder without an override, an empty one and a relative one all fall back to the global
    // policy.
    for (const char* folder : {"/other", "", "work/app"}) {
        const auto plain = store->view(folder);
        EXPECT_FALSE(plain.project) << folder;
        EXPECT_EQ(plain.effective, plain.global) << folder;
        EXPECT_EQ(plain.platform_enforcement, "linux_landlock");
    }
    // The exact text pins the order of the properties and the defaults of a rule given just a
    // pattern and an action. No "id" is written, since the rule has none.
    EXPECT_EQ(
        store->effective_policy_json("/Work/App", true).dump(),
        R"({"schemaVersion":1,"enabled":true,"writeOutsideWorkspace":"ask",)"
        R"("windowsLowIntegrityWriteSandbox":false,"commands":[{"pattern":"make","action":"deny",)"
        R"("isRegex":false,"scope":"any","enabled":true}],"paths":[],"hiddenEnv":[]})");
    // Another letter case means another project, so this is the global policy, whose first rule
    // carries an id.
    const auto global = store->effective_policy_json("/work/app", false);
    EXPECT_EQ(global["commands"][0]["id"], "default.rm-root");
    EXPECT_FALSE(global["commands"][0].contains("label"));
}

// A project policy that cannot be written is not the one in force, and neither is a reset
// that cannot be written: the screen reads back what is stored.
TEST(PolicyStore, AFailedWriteKeepsTheStoredPolicy) {
    TempDir tmp("tov-policy");
    const fs::path file = tmp / "project-policies.json";
    const auto store = stores::PolicyStore::load(tmp / "command-policy.json", file);
    // Written before the file is locked down, so that there is a stored policy to fall back on.
    ASSERT_TRUE(store->save_project("/a", policy_with("make")));
    // Holds the file in place for the rest of the scope. Where that cannot be done the writes
    // would succeed, so the test is skipped.
    const test_support::Undeletable kept(file);
    if (!kept.held()) GTEST_SKIP() << "no way to keep the file from being replaced here";
    // Changing an override, adding one and removing one each rewrite the same file, so all three
    // must fail.
    EXPECT_FALSE(store->save_project("/a", policy_with("ninja")));
    EXPECT_FALSE(store->save_project("/b", policy_with("ninja")));
    EXPECT_FALSE(store->reset_project("/a"));
    const auto view = store->view("/a");
    ASSERT_TRUE(view.project);
    EXPECT_EQ(view.project->commands.at(0).pattern, "make");
    EXPECT_FALSE(store->view("/b").project);
}

TEST(PolicyStore, FilesKeepTheProjectsOwnPathsSortedAndGoWithTheLastOverride) {
    TempDir tmp("tov-policy");
    const fs::path file = tmp / "project-policies.json";
    const auto store = stores::PolicyStore::load(tmp / "command-policy.json", file);
    // Saved out of order, so the sorted file cannot come from the order of the calls.
    ASSERT_TRUE(store->save_project("/b", policy_with("x")));
    ASSERT_TRUE(store->save_project("/a", policy_with("y")));
    ASSERT_TRUE(
        store->save_project("/b/", policy_with("z")));  // same project: the last override stands
    ASSERT_TRUE(store->save_project("/B", policy_with("w")));  // another project
    const std::string text = read_text(file);
    // Compared by position: B, a, b in byte order. The quotes and the colon make the search hit a
    // property name and not other text.
    EXPECT_LT(text.find("\"/B\":"), text.find("\"/a\":"));
    EXPECT_LT(text.find("\"/a\":"), text.find("\"/b\":"));
    const auto reread = stores::read_project_policies(file);
    // Four saves but three entries, as "/b/" took the place of "/b".
    ASSERT_EQ(reread.size(), 3u);
    EXPECT_EQ(reread.at("/b").policy.commands.at(0).pattern, "z");
    EXPECT_EQ(reread.at("/B").policy.commands.at(0).pattern, "w");
    ASSERT_TRUE(store->reset_project("/a"));
    ASSERT_TRUE(store->reset_project("/b"));
    ASSERT_TRUE(store->reset_project("/B"));
    // Removing the last override deletes the file instead of leaving an empty object.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(store->reset_project("/b"));  // nothing left to remove
}

TEST(PolicyStore, RevisionsNeverDecrease) {
    TempDir tmp("tov-policy");
    const fs::path global_file = tmp / "command-policy.json";
    const auto store = stores::PolicyStore::load(global_file, tmp / "project-policies.json");
    EXPECT_EQ(store->policy_revision("/p"), 0u);
    // The folder passed along gets no override from this: /q below sees the same global revision,
    // 1.
    ASSERT_TRUE(store->save_global(policy_with("g"), "/p"));
    EXPECT_EQ(store->policy_revision("/p"), 1u);
    ASSERT_TRUE(store->save_project("/p", policy_with("x")));
    ASSERT_TRUE(store->save_project("/p", policy_with("y")));
    const auto with_override = store->policy_revision("/p");
    // The two project saves take /p from 1 to 3, while /q, which follows the global policy, stays
    // at 1.
    EXPECT_EQ(with_override, 3u);
    EXPECT_EQ(store->policy_revision("/q"), 1u);
    // Without its override /p is back on the global policy, whose revision is 1. Going from 3 down
    // to 1 would make a real change look like an older state, so the number has to rise.
    ASSERT_TRUE(store->reset_project("/p"));
    EXPECT_GT(store->policy_revision("/p"), with_override);  // above the lower global revision
    EXPECT_EQ(store->policy_revision("/q"), 1u);
    const auto before_reset = store->policy_revision("/p");
    EXPECT_TRUE(fs::exists(global_file));
    // Resetting the global policy deletes its file, and the built-in policy applies again.
    store->reset_global("/p");
    EXPECT_FALSE(fs::exists(global_file));
    store->reset_global("/p");  // the second delete finds no file
    EXPECT_GT(store->policy_revision("/p"), before_reset);
    EXPECT_EQ(store->view("/p").global, tov::CommandPolicyConfig::built_in());
}

TEST(PolicyStore, InvalidPoliciesChangeNothing) {
    TempDir tmp("tov-policy");
    const auto store =
        stores::PolicyStore::load(tmp / "command-policy.json", tmp / "project-policies.json");
    // A blank pattern makes the policy invalid, and both ways of saving check for it.
    auto bad = policy_with(" ");
    EXPECT_EQ(store->save_global(bad, "/p").error().message,
              "Command policy rule pattern cannot be empty.");
    EXPECT_EQ(store->save_project("/p", bad).error().message,
              "Command policy rule pattern cannot be empty.");
    // Refused before anything is written: no file appears and the revision stays at 0.
    EXPECT_FALSE(fs::exists(tmp / "command-policy.json"));
    EXPECT_FALSE(fs::exists(tmp / "project-policies.json"));
    EXPECT_EQ(store->policy_revision("/p"), 0u);

    // A write that fails leaves the revisions where they were.
    write_text(tmp / "blocker", "x");
    // Loading works although neither path can exist; the store starts with the built-in policy and
    // no overrides.
    const auto blocked = stores::PolicyStore::load(tmp / "blocker/command-policy.json",
                                                   tmp / "blocker/project-policies.json");
    EXPECT_FALSE(blocked->save_global(policy_with("g"), "/p"));
    EXPECT_FALSE(blocked->save_project("/p", policy_with("g")));
    EXPECT_EQ(blocked->policy_revision("/p"), 0u);
    // The failed global save is not kept in memory either.
    EXPECT_EQ(blocked->view("/p").global, tov::CommandPolicyConfig::built_in());
}

}  // namespace
}  // namespace brelk::host
