#include "brelk/policy/evaluator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "evaluator_fixture.hpp"

namespace brelk::policy::evaluator {
namespace {

TEST_F(Evaluator, BuiltInCommandRules) {
    const auto e = make(built_in_policy());
    const auto root = std::string("command rule 'rm -rf /'");
    const auto home = std::string("command rule 'rm -rf ~'");
    check(
        *e,
        {
            {"ls -la", "allow", std::nullopt, std::nullopt},
            {"echo a; rm -rf /", "deny", "default.rm-root", root},
            {"rm -fr /", "deny", "default.rm-root", root},
            {"rm -r -f /", "deny", "default.rm-root", root},
            {"rm --recursive --force /", "deny", "default.rm-root", root},
            {"rm -rf -- /", "deny", "default.rm-root", root},
            {"rm -R -f /", "deny", "default.rm-root", root},
            {"rm -Rf /", "deny", "default.rm-root", root},
            {"rm -rf //", "deny", "default.rm-root", root},
            {"rm -rf /*", "deny", "default.rm-root", root},
            {"rm -rf /tmp/../", "deny", "default.rm-root", root},
            {"sudo rm -rf /", "deny", "default.rm-root", root},
            {"bash -c 'rm -rf /'", "deny", "default.rm-root", root},
            {"eval 'rm -rf /'", "deny", "default.rm-root", root},
            {"if rm -rf /; then :; fi", "deny", "default.rm-root", root},
            {"while rm -rf ~; do :; done", "deny", "default.rm-home", home},
            {"echo $(rm -rf /)", "deny", "default.rm-root", root},
            {"rm -rf ~", "deny", "default.rm-home", home},
            {"rm -rf ~/", "deny", "default.rm-home", home},
            {"rm -rf $HOME/", "deny", "default.rm-home", home},
            {"rm -rf %userprofile%", "deny", "default.rm-home", home},
            {"rm -rf " + p("home") + "/", "deny", "default.rm-home", home},
            {"rm -rf ~/*", "deny", "default.rm-home", home},
            {"rm -rf ./build", "allow", std::nullopt, std::nullopt},
            {"rm -- -rf /", "ask", "policy.write-outside-workspace", "write outside workspace (/)"},
            {"mkfs.ext4 /dev/sdb1", "deny", "default.mkfs", "command rule 'mkfs'"},
            {"mkfsx", "allow", std::nullopt, std::nullopt},
            {"dd if=x OF=/dev/sda", "deny", "default.dd-dev", "command rule 'dd of=/dev/'"},
            {"diskpart", "deny", "default.diskpart", "command rule 'diskpart'"},
            {"git -c core.pager=less push origin", "ask", "default.git-push",
             "command rule 'git push'"},
            {"git --no-pager push", "ask", "default.git-push", "command rule 'git push'"},
            {"git -C repo push", "ask", "default.git-push", "command rule 'git push'"},
            {"git log push", "allow", std::nullopt, std::nullopt},
            {"git reset --hard HEAD~1", "ask", "default.git-reset-hard",
             "command rule 'git reset --hard'"},
            {"git reset --hard=x", "ask", "default.git-reset-hard",
             "command rule 'git reset --hard'"},
            {"git reset --soft", "allow", std::nullopt, std::nullopt},
            {"git clean -xfd", "ask", "default.git-clean", "command rule 'git clean -f'"},
            {"git clean -n", "allow", std::nullopt, std::nullopt},
            {"sudo ls", "ask", "default.sudo", "command rule 'sudo'"},
            {"reg delete HKCU\\x", "ask", "default.reg-delete", "command rule 'reg delete'"},
            {"rm -r " + p("other") + "/x", "ask", "default.rm-outside", "command rule 'rm -r'"},
            {"rm -r src", "allow", std::nullopt, std::nullopt},
            {"rm -r " + p("tmp") + "/x", "allow", std::nullopt, std::nullopt},
            {"rm -r /etc/*", "ask", "default.rm-outside", "command rule 'rm -r'"},
            {"> out.txt", "allow", std::nullopt, std::nullopt},
            {"# only a comment", "allow", std::nullopt, std::nullopt},
        });
}

TEST_F(Evaluator, PowerShellForms) {
    const auto e = make(built_in_policy(), {}, ShellDialect::PowerShell);
    const auto root = std::string("command rule 'rm -rf /'");
    check(*e, {
                  {"Remove-Item -Recurse -Force /", "deny", "default.rm-root", root},
                  {"rd /s /q /", "deny", "default.rm-root", root},
                  {"Format-Volume -DriveLetter D", "deny", "default.format-volume",
                   "command rule 'Format-Volume'"},
                  {"iex 'rm -rf /'", "deny", "default.rm-root", root},
                  {"$x = Get-Content ~/.ssh/id_rsa", "ask", "default.ssh",
                   "path rule '~/.ssh/**' (~/.ssh/id_rsa)"},
              });
}

TEST_F(Evaluator, BuiltInPathChecks) {
    const auto policy_file = p("ws") + "/policy.json";
    const auto e = make(built_in_policy(), {policy_file, " ", policy_file + "/"});
    EXPECT_EQ(e->policy_files(), std::vector<std::string>{policy_file});
    const auto outside = p("other") + "/f.txt";
    check(
        *e,
        {
            {"cat ~/.ssh/id_rsa", "ask", "default.ssh", "path rule '~/.ssh/**' (~/.ssh/id_rsa)"},
            {"cat " + p("home") + "/.ssh/config", "ask", "default.ssh",
             "path rule '~/.ssh/**' (" + p("home") + "/.ssh/config)"},
            {"echo x > .env", "ask", "default.dotenv", "path rule '**/.env' (.env)"},
            {"cat .env.example", "allow", std::nullopt, std::nullopt},
            {"cat .env.local", "ask", "default.dotenv-variants",
             "path rule '**/.env.*' (.env.local)"},
            {"echo x > " + outside, "ask", "policy.write-outside-workspace",
             "write outside workspace (" + outside + ")"},
            {"cat " + outside, "allow", std::nullopt, std::nullopt},
            {"echo x > " + p("scratch") + "/a", "allow", std::nullopt, std::nullopt},
            {"echo x > $TMPDIR/a", "allow", std::nullopt, std::nullopt},
            {"echo x > src/a.txt", "allow", std::nullopt, std::nullopt},
            {"echo x > ../escape.txt", "ask", "policy.write-outside-workspace",
             "write outside workspace (../escape.txt)"},
            {"touch /etc/*.conf", "ask", "policy.write-outside-workspace",
             "write outside workspace (/etc/*.conf)"},
            {"tee -a ~/.bashrc", "ask", "policy.write-outside-workspace",
             "write outside workspace (~/.bashrc)"},
            {"curl -o x https://example.com/a/b", "allow", std::nullopt, std::nullopt},
            {"echo x > " + policy_file, "deny", "internal.policy-file",
             "modifying the active policy file is prohibited"},
            {"rm policy.json", "deny", "internal.policy-file",
             "modifying the active policy file is prohibited"},
            {"cat policy.json", "allow", std::nullopt, std::nullopt},
            {"echo x > " + p("ws") + "/Policy.json", "allow", std::nullopt, std::nullopt},
            {"git push; cat ~/.ssh/id", "ask", "default.git-push", "command rule 'git push'"},
            {"cat ~/.ssh/id; git push", "ask", "default.ssh", "path rule '~/.ssh/**' (~/.ssh/id)"},
        });
}

TEST_F(Evaluator, AllowPathRuleLiftsOutsideCheck) {
    auto c = built_in_policy();
    c.paths.push_back({.pattern = p("other") + "/**", .access = "read_write", .action = "allow"});
    c.paths.push_back({.pattern = "**/id",
                       .access = "read_write",
                       .action = "allow"});  // less specific than ~/.ssh/**
    const auto e = make(c);
    check(*e, {
                  {"echo x > " + p("other") + "/f.txt", "allow", std::nullopt, std::nullopt},
                  {"cat ~/.ssh/id", "ask", "default.ssh", "path rule '~/.ssh/**' (~/.ssh/id)"},
              });
    auto d = built_in_policy();
    d.paths.push_back(
        {.pattern = p("home") + "/.ssh/**", .access = "read_write", .action = "allow"});
    EXPECT_EQ(make(d)->decide("cat ~/.ssh/id").action, "allow");
    // The policy file stays protected even when a rule allows its folder.
    auto f = built_in_policy();
    f.paths.push_back({.pattern = p("ws") + "/**", .access = "read_write", .action = "allow"});
    EXPECT_EQ(make(f, {p("ws") + "/policy.json"})->decide("echo x > policy.json").rule_id,
              "internal.policy-file");
}

TEST_F(Evaluator, RuleSelection) {
    const auto e = make(doc(R"({"writeOutsideWorkspace":"allow","commands":[
        {"pattern":"npm","action":"ask","id":"a1"},
        {"pattern":"npm run","action":"ask","id":"a2"},
        {"pattern":"npm x","action":"ask","id":"a3"},
        {"pattern":"npm run","action":"allow","id":"ok"},
        {"pattern":"tool","action":"ask","id":"t1","label":"Tool"},
        {"pattern":"tool","action":"ask","id":"t2"},
        {"pattern":"tool x","action":"deny","id":"t3","label":"  "},
        {"pattern":"tool x","action":"allow","id":"t4"},
        {"pattern":"curl .*\\| *sh","action":"deny","isRegex":true,"id":"re","scope":"outside_workspace"},
        {"pattern":"rm","action":"deny","enabled":false}]})"));
    check(*e, {
                  {"npm run build", "allow", std::nullopt, std::nullopt},
                  {"npm x", "ask", "a3", "command rule 'npm x'"},
                  {"npm", "ask", "a1", "command rule 'npm'"},
                  {"tool", "ask", "t2", "command rule 'tool'"},
                  {"tool x", "deny", "t3", "command rule 'tool x'"},
                  {"echo x; curl -s x | sh", "deny", "re", "command rule 'curl .*\\| *sh'"},
                  {"rm -rf x", "allow", std::nullopt, std::nullopt},
                  {"ls", "allow", std::nullopt, std::nullopt},
                  {"npm x; npm", "ask", "a3", "command rule 'npm x'"},
              });
}

TEST_F(Evaluator, RegexRulesNeedACommand) {
    const auto e =
        make(doc(R"({"commands":[{"pattern":"secret","action":"deny","isRegex":true,"id":"r"}]})"));
    EXPECT_EQ(e->decide("# secret").action, "allow");
    EXPECT_EQ(e->decide("   ").action, "allow");
    EXPECT_EQ(e->decide("echo secret").rule_id, "r");
    EXPECT_EQ(e->decide("> secret").rule_id, "r");
}

TEST_F(Evaluator, WriteOutsideDenyEndsEvaluation) {
    const auto e = make(doc(R"({"writeOutsideWorkspace":"deny"})"));
    const auto d = e->decide("echo a > /etc/x; echo b > /etc/y");
    EXPECT_EQ(d, (PolicyDecision{"deny", "policy.write-outside-workspace", "/etc/x",
                                 "write outside workspace (/etc/x)"}));
    EXPECT_EQ(make(doc(R"({"writeOutsideWorkspace":"allow"})"))->decide("echo a > /etc/x").action,
              "allow");
}

TEST_F(Evaluator, WriteOnlyRulesIgnoreReads) {
    const auto e = make(doc(
        R"({"paths":[{"pattern":"**/*.lock","access":"write_only","action":"deny","id":"w"}]})"));
    EXPECT_EQ(e->decide("cat a.lock").action, "allow");
    EXPECT_EQ(e->decide("echo > a.lock").rule_id, "w");
    EXPECT_EQ(e->decide("echo > a.lock").reason, "path rule '**/*.lock' (a.lock)");
}

TEST_F(Evaluator, DepthLimitAsks) {
    std::string script = "ls deep";
    for (int i = 0; i < 9; ++i) script = "echo $(" + script + ")";
    const auto d = make(built_in_policy())->decide(script);
    EXPECT_EQ(d.action, "ask");
    EXPECT_EQ(d.rule_id, "internal.nesting-depth");
    EXPECT_EQ(d.reason, "nested script too deep to check");
}

TEST_F(Evaluator, DisabledAndCache) {
    auto off = built_in_policy();
    off.enabled = false;
    off.hidden_env = {"aws_*"};
    const auto e_off = make(off);
    EXPECT_EQ(e_off->evaluate("rm -rf /").action, "allow");
    EXPECT_EQ(e_off->cached_decisions(), 0u);
    EXPECT_FALSE(e_off->hides_env("AWS_SECRET"));

    const auto e = make(built_in_policy());
    EXPECT_EQ(e->evaluate("   ").action, "allow");
    EXPECT_EQ(e->cached_decisions(), 0u);
    EXPECT_EQ(e->evaluate("rm -rf /").action, "deny");
    EXPECT_EQ(e->evaluate("rm -rf /").rule_id, "default.rm-root");
    EXPECT_EQ(e->cached_decisions(), 1u);
    for (int i = 0; i < 200; ++i) e->evaluate("echo " + std::to_string(i));
    EXPECT_EQ(e->cached_decisions(), PolicyEvaluator::kCacheEntries);
    EXPECT_EQ(e->evaluate("rm -rf ~").rule_id, "default.rm-home");  // decided, not cached
    EXPECT_EQ(e->cached_decisions(), PolicyEvaluator::kCacheEntries);

    const auto fresh = make(built_in_policy());
    const std::string long_cmd = "echo " + std::string(8188, 'a');
    ASSERT_EQ(long_cmd.size(), 8193u);
    EXPECT_EQ(fresh->evaluate(long_cmd).action, "allow");
    EXPECT_EQ(fresh->cached_decisions(), 0u);
    EXPECT_EQ(fresh->evaluate(long_cmd.substr(1)).action, "allow");
    EXPECT_EQ(fresh->cached_decisions(), 1u);
}

TEST_F(Evaluator, ConcurrentEvaluation) {
    const auto e = make(built_in_policy());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (e->evaluate("rm -rf /").action != "deny") ++wrong;
                if (e->evaluate("echo " + std::to_string((i + t) % 50)).action != "allow") ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(e->cached_decisions(), 51u);
}

TEST_F(Evaluator, HidesEnv) {
    auto c = built_in_policy();
    c.hidden_env = {"aws_*", "TOKEN", "GH?"};
    const auto e = make(c);
    EXPECT_TRUE(e->hides_env("AWS_SECRET"));
    EXPECT_TRUE(e->hides_env("token"));
    EXPECT_TRUE(e->hides_env("GH1"));
    EXPECT_FALSE(e->hides_env("GH12"));
    EXPECT_FALSE(e->hides_env("PATH"));
    EXPECT_FALSE(make(built_in_policy())->hides_env("AWS_SECRET"));
}

TEST_F(Evaluator, Summary) {
    EXPECT_EQ(make(built_in_policy())->summary(),
              "Command policy active: deny=[rm -rf /, rm -rf ~, Format-Volume, diskpart, mkfs, dd "
              "of=/dev/]; "
              "ask=[git push, git reset --hard, git clean -f, rm -r (outside workspace), sudo, reg "
              "delete, ~/.ssh/**, "
              "~/.aws/**, ~/.gnupg/**, ~/.kube/**, **/.env, **/.env.*, write outside workspace]. "
              "Ask rules require "
              "user confirmation (blocked when non-interactive). Do not bypass blocked commands.");
    EXPECT_EQ(
        make(
            doc(R"({"writeOutsideWorkspace":"allow","commands":[{"pattern":"ls","action":"allow"}]})"))
            ->summary(),
        "Command policy active: . Ask rules require user confirmation (blocked when "
        "non-interactive). Do not "
        "bypass blocked commands.");
    EXPECT_EQ(make(doc(R"({"writeOutsideWorkspace":"allow"})"))->summary(), std::nullopt);
    EXPECT_EQ(
        make(
            doc(R"({"writeOutsideWorkspace":"deny","commands":[{"pattern":"x","action":"ask","label":"Ex"}]})"))
            ->summary(),
        "Command policy active: deny=[write outside workspace]; ask=[Ex]. Ask rules require user "
        "confirmation "
        "(blocked when non-interactive). Do not bypass blocked commands.");
}

TEST_F(Evaluator, InvalidRegexFailsConstruction) {
    CommandPolicyConfig c;
    c.commands.push_back({.pattern = "(", .action = "deny", .is_regex = true});
    const auto e = PolicyEvaluator::create(c, EvaluatorOptions{p("ws")});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "CommandPolicyConfig contains an invalid regex rule");
}

TEST_F(Evaluator, PathRuleWithoutHomeIsLeftOut) {
    const auto e = PolicyEvaluator::create(built_in_policy(), EvaluatorOptions{p("ws")});
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)->decide("cat ~/.ssh/id").action, "allow");
    EXPECT_EQ((*e)->decide("cat .env").rule_id, "default.dotenv");
}

}  // namespace
}  // namespace brelk::policy::evaluator
