// The desktop's command-policy model: words, the check before saving, the
// built-in document and the records' JSON on the command channel.
#include "brelk/desktop/command_policy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "parity.hpp"
#include "policy_cases.hpp"

namespace brelk::desktop {
namespace {

using testing::expect_parity;
using testing::Parity;
using testing::read_command;
using tov::CommandPolicyConfig;
using tov::CommandRule;
using tov::PathRule;

TEST(DesktopPolicy, WordsAreExact) {
    struct Case {
        // The noexcept is part of the pointer type, so a checker that may throw does not compile
        // into this table. The optional parameter lets a missing word be tested apart from an
        // empty one.
        bool (*is_valid)(std::optional<std::string_view>) noexcept;
        std::string_view word;
        bool valid;
    };
    // The rejected words are near misses: other letter case, a space at either end, a hyphen for
    // an underscore, or a word from another list. "read_write" is a valid access but no action,
    // and "ask" is a valid action but no access.
    const Case cases[] = {
        {&PolicyActions::IsValid, "allow", true},
        {&PolicyActions::IsValid, "ask", true},
        {&PolicyActions::IsValid, "deny", true},
        {&PolicyActions::IsValid, "Deny", false},
        {&PolicyActions::IsValid, " deny", false},
        {&PolicyActions::IsValid, "", false},
        {&PolicyActions::IsValid, "read_write", false},
        {&PathAccesses::IsValid, "read_write", true},
        {&PathAccesses::IsValid, "write_only", true},
        {&PathAccesses::IsValid, "READ_WRITE", false},
        {&PathAccesses::IsValid, "read-write", false},
        {&PathAccesses::IsValid, "ask", false},
        {&CommandScopes::IsValid, "any", true},
        {&CommandScopes::IsValid, "outside_workspace", true},
        {&CommandScopes::IsValid, "Any", false},
        {&CommandScopes::IsValid, "any ", false},
        {&CommandScopes::IsValid, "", false},
        {&CommandScopes::IsValid, "workspace", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.is_valid(c.word), c.valid) << c.word;
    // A missing word is no valid word in any of the three lists, so a caller cannot take "none" as
    // a default through these checks.
    EXPECT_FALSE(PolicyActions::IsValid(std::nullopt));
    EXPECT_FALSE(PathAccesses::IsValid(std::nullopt));
    EXPECT_FALSE(CommandScopes::IsValid(std::nullopt));

    // Copying into vectors makes the order count as well as the words. All() is called twice for
    // one range, so both calls must refer to the same sequence.
    EXPECT_EQ(
        std::vector<std::string_view>(PolicyActions::All().begin(), PolicyActions::All().end()),
        (std::vector<std::string_view>{"allow", "ask", "deny"}));
    EXPECT_EQ(std::vector<std::string_view>(PathAccesses::All().begin(), PathAccesses::All().end()),
              (std::vector<std::string_view>{"read_write", "write_only"}));
    EXPECT_EQ(
        std::vector<std::string_view>(CommandScopes::All().begin(), CommandScopes::All().end()),
        (std::vector<std::string_view>{"any", "outside_workspace"}));
    EXPECT_EQ(
        std::vector<std::string_view>(PolicyEnforcementLevels::All().begin(),
                                      PolicyEnforcementLevels::All().end()),
        (std::vector<std::string_view>{"windows_guardrail", "macos_sandbox", "linux_landlock"}));
    // This ties the test to a build whose current level is the Landlock one. Where Current names
    // another level, the check fails.
    EXPECT_EQ(PolicyEnforcementLevels::Current, "linux_landlock");
}

TEST(DesktopPolicy, NormalizeAndValidateTable) {
    // The expected text has two uses: the normalized document as JSON when the case is accepted,
    // and the exact error message when it is refused. A case that changes sides therefore fails on
    // the text.
    for (const auto& c : testing::policy_cases()) {
        // The input is parsed once here and again at the end of the loop, which gives an untouched
        // copy to compare with after the call.
        const auto document = read_command<CommandPolicyConfig>(c.document);
        const auto normalized = NormalizeAndValidate(document);
        if (normalized) {
            EXPECT_EQ(TovWebJsonContext::Write(*normalized), c.expected) << c.name;
        } else {
            // Each refusal is reported as bad input, apart from the message that says what was
            // wrong.
            EXPECT_EQ(normalized.error().kind, ErrorKind::Input) << c.name;
            EXPECT_EQ(normalized.error().message, c.expected) << c.name;
        }
        // The document itself is never changed.
        EXPECT_EQ(document, read_command<CommandPolicyConfig>(c.document)) << c.name;
    }
}

TEST(DesktopPolicy, NormalizingTwiceChangesNothing) {
    for (const auto& c : testing::policy_cases()) {
        const auto once = NormalizeAndValidate(read_command<CommandPolicyConfig>(c.document));
        // Refused cases have no normalized form to feed back. The table test above already covers
        // their messages.
        if (!once) continue;
        const auto twice = NormalizeAndValidate(*once);
        // This has to be an ASSERT because the next line dereferences the result. An accepted
        // output that was refused on the second pass would otherwise be read while empty.
        ASSERT_TRUE(twice) << c.name;
        EXPECT_EQ(*twice, *once) << c.name;
    }
}

TEST(DesktopPolicy, DisplayLabel) {
    CommandRule rule{.pattern = " git push ", .action = "ask"};
    // Without a label the pattern is shown, and it keeps its outer spaces: display does no
    // trimming.
    EXPECT_EQ(rule.display_label(), " git push ");
    // The last blank is U+2003, an em space, in its three UTF-8 bytes. A blank check that looks at
    // single ASCII characters would miss it and show an invisible label.
    for (const char* blank : {"", "  ", "\t\n", "\xE2\x80\x83"}) {
        rule.label = blank;
        EXPECT_EQ(rule.display_label(), " git push ") << blank;
    }
    // Blankness decides only whether the label is used. A label with visible text comes back
    // unchanged, spaces included.
    rule.label = " Push ";
    EXPECT_EQ(rule.display_label(), " Push ");

    // Path rules follow the same fallback as command rules: no label or a blank one shows the
    // pattern, anything else shows the label.
    PathRule path{.pattern = "**/.env", .access = "read_write", .action = "ask"};
    EXPECT_EQ(path.display_label(), "**/.env");
    path.label = "  ";
    EXPECT_EQ(path.display_label(), "**/.env");
    path.label = "Secrets";
    EXPECT_EQ(path.display_label(), "Secrets");

    // Never in JSON: not written, and a key of its name is skipped.
    const auto written = TovWebJsonContext::Write(rule);
    // Leaving off the first letter lets one search find both "DisplayLabel" and "displayLabel".
    EXPECT_EQ(written.find("isplay"), std::string::npos) << written;
    EXPECT_EQ(read_command<CommandRule>(
                  R"({"pattern":"p","action":"ask","DisplayLabel":"x","displayLabel":"y"})"),
              (CommandRule{.pattern = "p", .action = "ask"}));
}

TEST(DesktopPolicy, DefaultDocument) {
    // The built-in document is checked member by member here, so a failure names the rule at
    // fault. DefaultDocumentGolden compares the same document as one JSON text.
    const auto policy = DefaultCommandPolicy::Create();
    EXPECT_EQ(policy.schema_version, 1);
    EXPECT_TRUE(policy.enabled);
    EXPECT_EQ(policy.write_outside_workspace, "ask");
    EXPECT_FALSE(policy.windows_low_integrity_write_sandbox);
    EXPECT_TRUE(policy.hidden_env.empty());

    struct Command {
        std::string_view id, pattern, action, scope;
    };
    // The position in this table matters, since rule i is compared with row i. A new built-in rule
    // needs its row at the same place here and in the golden test.
    const Command commands[] = {
        {"default.rm-root", "rm -rf /", "deny", "any"},
        {"default.rm-home", "rm -rf ~", "deny", "any"},
        {"default.format-volume", "Format-Volume", "deny", "any"},
        {"default.diskpart", "diskpart", "deny", "any"},
        {"default.mkfs", "mkfs", "deny", "any"},
        {"default.dd-dev", "dd of=/dev/", "deny", "any"},
        {"default.git-push", "git push", "ask", "any"},
        {"default.git-reset-hard", "git reset --hard", "ask", "any"},
        {"default.git-clean", "git clean -f", "ask", "any"},
        {"default.rm-outside", "rm -r", "ask", "outside_workspace"},
        {"default.sudo", "sudo", "ask", "any"},
        {"default.reg-delete", "reg delete", "ask", "any"},
    };
    // The loop below indexes this table by the policy's size, so a mismatch must end the test
    // before any access past the end.
    ASSERT_EQ(policy.commands.size(), std::size(commands));
    // The set is shared by the command loop and the path loop, so an id used in both lists shows
    // up as a duplicate too.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < policy.commands.size(); ++i) {
        const auto& rule = policy.commands[i];
        // The id is optional, and an empty optional never equals a value, so a rule without an id
        // fails here as well.
        EXPECT_EQ(rule.id, std::string(commands[i].id)) << i;
        EXPECT_EQ(rule.pattern, commands[i].pattern) << i;
        EXPECT_EQ(rule.action, commands[i].action) << i;
        EXPECT_EQ(rule.scope, commands[i].scope) << i;
        EXPECT_FALSE(rule.is_regex);
        EXPECT_TRUE(rule.enabled);
        EXPECT_FALSE(rule.label);
        // With no label set, the display text must fall back to the pattern.
        EXPECT_EQ(rule.display_label(), rule.pattern);
        ids.insert(*rule.id);
    }

    struct Path {
        std::string_view id, pattern;
        std::vector<std::string> excludes;
    };
    const Path paths[] = {
        {"default.ssh", "~/.ssh/**", {}},
        {"default.aws", "~/.aws/**", {}},
        {"default.gnupg", "~/.gnupg/**", {}},
        {"default.kube", "~/.kube/**", {}},
        {"default.dotenv", "**/.env", {}},
        {"default.dotenv-variants",
         "**/.env.*",
         {"**/.env.example", "**/.env.sample", "**/.env.template"}},
    };
    ASSERT_EQ(policy.paths.size(), std::size(paths));
    for (std::size_t i = 0; i < policy.paths.size(); ++i) {
        const auto& rule = policy.paths[i];
        EXPECT_EQ(rule.id, std::string(paths[i].id)) << i;
        EXPECT_EQ(rule.pattern, paths[i].pattern) << i;
        EXPECT_EQ(rule.excludes, paths[i].excludes) << i;
        // Access and action are the same for all built-in path rules, so they are checked here
        // instead of in the table.
        EXPECT_EQ(rule.access, "read_write");
        EXPECT_EQ(rule.action, "ask");
        EXPECT_TRUE(rule.enabled);
        EXPECT_FALSE(rule.label);
        ids.insert(*rule.id);
    }
    // A set drops repeats, so its size equals the sum only when each id is unique: 12 commands and
    // 6 paths must give 18.
    EXPECT_EQ(ids.size(), policy.commands.size() + policy.paths.size());
    for (const auto& id : ids) EXPECT_TRUE(id.starts_with("default.")) << id;

    // The built-in document must already be in normalized form. If normalizing trimmed or filled
    // in anything, merely saving the defaults would change them.
    const auto normalized = NormalizeAndValidate(policy);
    ASSERT_TRUE(normalized) << normalized.error().message;
    EXPECT_EQ(*normalized, policy);
    // A second call must give an equal document, so the result may not depend on earlier calls or
    // carry generated values.
    EXPECT_EQ(DefaultCommandPolicy::Create(), policy);
}

TEST(DesktopPolicy, DefaultDocumentGolden) {
    // The lambda joins its arguments into the JSON without escaping them, which works only for
    // text without quotes, backslashes or control characters. The scope comes last so that the
    // usual "any" can be left out.
    const auto rule = [](std::string_view pattern, std::string_view action, std::string_view id,
                         std::string_view scope = "any") {
        // The raw literal ends at the first parenthesis followed by a quote, so this piece is
        // {"pattern":" with the opening quote of the value included. The next piece starts with
        // the closing quote.
        return R"({"pattern":")" + std::string(pattern) + R"(","action":")" + std::string(action) +
               R"(","isRegex":false,"scope":")" + std::string(scope) +
               R"(","enabled":true,"id":")" + std::string(id) + R"(","label":null})";
    };
    // Unlike the other arguments, excludes is spliced in as finished JSON, so the caller supplies
    // the quotes and commas. Left empty, it gives an empty array.
    const auto path = [](std::string_view pattern, std::string_view id,
                         std::string_view excludes = "") {
        return R"({"pattern":")" + std::string(pattern) +
               R"(","access":"read_write","action":"ask","excludes":[)" + std::string(excludes) +
               R"(],"enabled":true,"id":")" + std::string(id) + R"(","label":null})";
    };
    // Rules are joined in document order, because the result is compared as one string. A changed
    // order fails even if the rules are the same.
    const std::string commands =
        rule("rm -rf /", "deny", "default.rm-root") + "," +
        rule("rm -rf ~", "deny", "default.rm-home") + "," +
        rule("Format-Volume", "deny", "default.format-volume") + "," +
        rule("diskpart", "deny", "default.diskpart") + "," + rule("mkfs", "deny", "default.mkfs") +
        "," + rule("dd of=/dev/", "deny", "default.dd-dev") + "," +
        rule("git push", "ask", "default.git-push") + "," +
        rule("git reset --hard", "ask", "default.git-reset-hard") + "," +
        rule("git clean -f", "ask", "default.git-clean") + "," +
        rule("rm -r", "ask", "default.rm-outside", "outside_workspace") + "," +
        rule("sudo", "ask", "default.sudo") + "," + rule("reg delete", "ask", "default.reg-delete");
    const std::string paths =
        path("~/.ssh/**", "default.ssh") + "," + path("~/.aws/**", "default.aws") + "," +
        path("~/.gnupg/**", "default.gnupg") + "," + path("~/.kube/**", "default.kube") + "," +
        path("**/.env", "default.dotenv") + "," +
        path("**/.env.*", "default.dotenv-variants",
             R"("**/.env.example","**/.env.sample","**/.env.template")");
    // Beyond the member checks above, this fixes the key order, the nulls for absent labels and
    // the members outside the two lists.
    EXPECT_EQ(TovWebJsonContext::Write(DefaultCommandPolicy::Create()),
              testing::policy_document(commands, paths));
}

TEST(DesktopPolicy, RulesFromTheirConstructorKeys) {
    const auto command = read_command<CommandRule>(R"({"pattern":"git push","action":"ask"})");
    // Pattern and action are enough to read a command rule; the other members take the same
    // defaults as a rule made in code. Writing it back spells those defaults out.
    EXPECT_EQ(command, (CommandRule{.pattern = "git push", .action = "ask"}));
    EXPECT_EQ(
        TovWebJsonContext::Write(command),
        R"({"pattern":"git push","action":"ask","isRegex":false,"scope":"any","enabled":true,"id":null,"label":null})");

    const auto path =
        read_command<PathRule>(R"({"ACTION":"deny","Access":"write_only","pattern":"**/.env"})");
    // The keys come in mixed letter case and in another order than the writer uses. Names are
    // matched without regard to case, and the text written below returns to the fixed order.
    EXPECT_EQ(path, (PathRule{.pattern = "**/.env", .access = "write_only", .action = "deny"}));
    EXPECT_EQ(
        TovWebJsonContext::Write(path),
        R"({"pattern":"**/.env","access":"write_only","action":"deny","excludes":[],"enabled":true,"id":null,"label":null})");

    // The codec checks no word: what the host sends is kept as it is.
    const auto odd = read_command<PathRule>(
        R"({"pattern":"p","access":"sideways","action":" ASK ","enabled":false,"excludes":null})");
    // The null for excludes is the one value that changes: it is read as an empty list and written
    // as []. The unknown access word and the spaces around " ASK " survive.
    EXPECT_EQ(
        TovWebJsonContext::Write(odd),
        R"({"pattern":"p","access":"sideways","action":" ASK ","excludes":[],"enabled":false,"id":null,"label":null})");
}

TEST(DesktopPolicy, HostAndDesktopReadEachOther) {
    auto document = DefaultCommandPolicy::Create();
    // The added rules move members away from the values the built-in rules have: a regex, an
    // "allow", a label with outer spaces, a write-only path and a disabled rule. A side that
    // ignored one of them would otherwise go unnoticed.
    document.commands.push_back(
        CommandRule{.pattern = "x", .action = "allow", .is_regex = true, .label = " X "});
    document.paths.push_back(
        PathRule{.pattern = "p", .access = "write_only", .action = "deny", .enabled = false});
    document.hidden_env = {"API_*"};
    expect_parity(document);

    // The desktop always writes a rule's id and label; the host reads `null` as none.
    const auto host_rule = TovWebJsonContext::Write(CommandRule{.pattern = "x", .action = "ask"});
    tov::codec::Reader r(host_rule);
    CommandRule back;
    // Reading the rule is not enough: expect_end also has to confirm that nothing follows it. The
    // reader is kept in a variable so its message can explain a failure.
    ASSERT_TRUE(read_json(r, back) && r.expect_end()) << r.message();
    EXPECT_FALSE(back.id);
    EXPECT_FALSE(back.label);

    tov::CommandPolicySnapshot snapshot;
    snapshot.global = DefaultCommandPolicy::Create();
    snapshot.effective = document;
    snapshot.platform_enforcement = "linux_landlock";
    expect_parity(snapshot);
    // The snapshot is compared twice, first with no project document and then with one, so both
    // the null and the object form of that member are covered.
    snapshot.project = document;
    expect_parity(snapshot);
}

TEST(DesktopPolicy, ReplyWithStringNumbersAndNoProjectDocument) {
    const auto reply = read_command<tov::CommandReply>(
        R"({"accepted":true,"commandPolicy":{"global":{"schemaVersion":"1","enabled":true,"writeOutsideWorkspace":"deny",)"
        R"("windowsLowIntegrityWriteSandbox":false,"commands":[{"pattern":"git push","action":"ask","isRegex":false,)"
        R"("scope":"any","enabled":true,"id":"default.git-push"}],"paths":[],"hiddenEnv":["TOKEN"]},)"
        R"("project":null,"effective":{"SchemaVersion":"1","WriteOutsideWorkspace":"deny"},)"
        R"("platformEnforcement":"windows_guardrail"}})");
    // The policy is optional in a reply and is dereferenced just below, so its absence must stop
    // the test.
    ASSERT_TRUE(reply.command_policy);
    const auto& policy = *reply.command_policy;
    EXPECT_EQ(policy.global.schema_version, 1);
    EXPECT_FALSE(policy.project);
    EXPECT_EQ(policy.effective.write_outside_workspace, "deny");
    EXPECT_EQ(policy.platform_enforcement, "windows_guardrail");
    // Writing the snapshot back shows what reading changed: the version "1" is a plain number, the
    // rule has gained a null label, and the two-member effective document is filled out with empty
    // lists.
    EXPECT_EQ(
        TovWebJsonContext::Write(policy),
        R"({"global":)" +
            testing::policy_document(
                R"({"pattern":"git push","action":"ask","isRegex":false,"scope":"any","enabled":true,"id":"default.git-push","label":null})",
                "", R"("TOKEN")", "deny") +
            R"(,"project":null,"effective":)" + testing::policy_document("", "", "", "deny") +
            R"(,"platformEnforcement":"windows_guardrail"})");

    // A snapshot without a platform word has none on the desktop.
    EXPECT_EQ(read_command<tov::CommandPolicySnapshot>("{}").platform_enforcement, "");
    // A version that is no 32-bit whole number fails the whole reply.
    for (const auto text : {R"({"commandPolicy":{"global":{"schemaVersion":"1.0"}}})",
                            R"({"commandPolicy":{"global":{"schemaVersion":4294967296}}})",
                            R"({"commandPolicy":{"global":{"enabled":"true"}}})",
                            R"({"commandPolicy":{"global":{"hiddenEnv":[1]}}})"}) {
        // "1.0" is refused although its value is whole, and 4294967296 is 2^32, too large for 32
        // bits. The other two show that "true" in quotes is no boolean and that a number is no
        // text in a list.
        EXPECT_FALSE(TovWebJsonContext::Read<tov::CommandReply>(text)) << text;
    }
}

}  // namespace
}  // namespace brelk::desktop
