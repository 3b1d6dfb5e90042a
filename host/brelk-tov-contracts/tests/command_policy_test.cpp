/*
 * Exercises the command policy record from JSON text to a checked configuration. Text goes through
 * the reader, which fills in defaults and fails on wrong types, and then through
 * normalize_and_validate, which trims and lowercases settings or returns an error with a fixed
 * message. The two stages are tested apart: a value such as an unknown action reads without
 * complaint and is refused only by the second stage. Written output is compared as whole strings
 * or fragments, so key order and the omission of absent optionals are part of what is pinned here.
 */
#include "brelk/tov_contracts/command_policy.hpp"

#include <gtest/gtest.h>

#include "record_test_support.hpp"

namespace brelk::tov {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_ok;
using testing::written;

// Differs from a default-built config in every field but schema_version, so a field lost in a
// round trip shows up as a difference. The rules also vary their optional members: one has both id
// and label, one only a label, one only an id.
CommandPolicyConfig full_policy() {
    CommandPolicyConfig c;
    c.schema_version = 1;
    c.enabled = false;
    c.write_outside_workspace = "deny";
    c.windows_low_integrity_write_sandbox = true;
    // Rules are filled by position, so the order of members in CommandRule matters here. The
    // pattern holds a single backslash in memory; the JSON writer escapes it, which is why the raw
    // string in WrittenForm shows two.
    c.commands = {CommandRule{"curl .*\\| *sh", "deny", true, "outside_workspace", false, "r1",
                              "Pipe to shell"},
                  CommandRule{"ls", "allow", false, "any", true, std::nullopt, "List"}};
    c.paths = {PathRule{"~/.ssh/**", "write_only", "ask", {"a", "b"}, false, "p1", "SSH"},
               PathRule{"**/.env", "read_write", "deny", {}, true, "p2", std::nullopt}};
    c.hidden_env = {"AWS_*", "TOKEN"};
    return c;
}

TEST(CommandPolicy, RoundTripFromDefaultFullAndBuiltIn) {
    expect_round_trip(CommandPolicyConfig{});
    expect_round_trip(full_policy());
    expect_round_trip(CommandPolicyConfig::built_in());
}

// Absent optionals and empty lists are written differently: a rule without an id or label leaves
// the key out altogether, while empty excludes still appear as [].
TEST(CommandPolicy, WrittenForm) {
    EXPECT_EQ(
        written(full_policy()),
        R"({"schemaVersion":1,"enabled":false,"writeOutsideWorkspace":"deny","windowsLowIntegrityWriteSandbox":true,)"
        R"("commands":[{"pattern":"curl .*\\| *sh","action":"deny","isRegex":true,"scope":"outside_workspace",)"
        R"("enabled":false,"id":"r1","label":"Pipe to shell"},)"
        R"({"pattern":"ls","action":"allow","isRegex":false,"scope":"any","enabled":true,"label":"List"}],)"
        R"("paths":[{"pattern":"~/.ssh/**","access":"write_only","action":"ask","excludes":["a","b"],)"
        R"("enabled":false,"id":"p1","label":"SSH"},)"
        R"({"pattern":"**/.env","access":"read_write","action":"deny","excludes":[],"enabled":true,"id":"p2"}],)"
        R"("hiddenEnv":["AWS_*","TOKEN"]})");
}

// A rule may be given as an object or as an array whose elements fill the members in order, so
// ["y"] sets only the pattern. Keys also match with a capital first letter, as "Pattern" shows.
TEST(CommandPolicy, RuleDefaults) {
    const auto c = read_ok<CommandPolicyConfig>(
        R"({"commands":[{"pattern":"x"},["y"]],"paths":[{"pattern":"p","enabled":false},{"Pattern":"q"}]})");
    ASSERT_EQ(c.commands.size(), 2u);
    // A missing action becomes an empty string rather than a read error. It is refused later by
    // normalize_and_validate, so a config that reads well is not yet a usable one.
    EXPECT_EQ(c.commands[0],
              (CommandRule{"x", "", false, "any", true, std::nullopt, std::nullopt}));
    EXPECT_EQ(c.commands[1].pattern, "y");
    EXPECT_EQ(c.commands[1].scope, "any");
    CommandPolicyConfig only_rule;
    only_rule.commands = {c.commands[0]};
    EXPECT_NE(
        written(only_rule).find(
            R"("commands":[{"pattern":"x","action":"","isRegex":false,"scope":"any","enabled":true}])"),
        std::string::npos);
    ASSERT_EQ(c.paths.size(), 2u);
    EXPECT_FALSE(c.paths[0].enabled);
    EXPECT_TRUE(c.paths[1].enabled);
    EXPECT_TRUE(c.paths[1].excludes.empty());
    // enabled defaults to true, so the writer has to put out false explicitly; were it left out,
    // the disabled rule would come back enabled.
    const auto again = read_ok<CommandPolicyConfig>(written(c));
    EXPECT_FALSE(again.paths[0].enabled);
}

// id and label are left out independently of each other, and a null label reads the same as a
// missing one. The closing brace in the searched fragments proves that nothing else follows in
// that rule.
TEST(CommandPolicy, LabelWithoutIdAndNullLabel) {
    const auto c = read_ok<CommandPolicyConfig>(
        R"({"commands":[{"pattern":"x","label":"L"},{"pattern":"y","id":"i","label":null}]})");
    EXPECT_EQ(c.commands[0].label, "L");
    EXPECT_FALSE(c.commands[0].id.has_value());
    EXPECT_FALSE(c.commands[1].label.has_value());
    const std::string json = written(c);
    EXPECT_NE(json.find(R"("enabled":true,"label":"L"})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("enabled":true,"id":"i"})"), std::string::npos) << json;
}

// Messages carry a one-based column that points at the last character of the offending token. In
// the first case null fills columns 37 to 40, so 40 is reported.
TEST(CommandPolicy, ReaderFailures) {
    EXPECT_EQ(read_error<CommandPolicyConfig>(R"({"paths":[{"pattern":"p","excludes":null}]})"),
              "invalid type: null, expected a sequence at line 1 column 40");
    // Both spellings land on the same field, so the second is a duplicate even though its case
    // differs. The message uses the lowercase name, and column 25 is the closing quote of the
    // second key.
    EXPECT_EQ(read_error<CommandPolicyConfig>(R"({"enabled":true,"Enabled":false})"),
              "duplicate field `enabled` at line 1 column 25");
    EXPECT_EQ(read_error<CommandPolicyConfig>(R"({"commands":[{"pattern":"x","isRegex":"yes"}]})"),
              "invalid type: string \"yes\", expected a boolean at line 1 column 43");
    EXPECT_EQ(read_error<CommandPolicyConfig>(R"({"schemaVersion":1.0})"),
              "invalid type: floating point `1.0`, expected i32 at line 1 column 20");
    // CommandRule takes seven elements in array form. The eighth, the 1 at column 52, is reported
    // as trailing characters instead of being ignored.
    EXPECT_EQ(read_error<CommandPolicyConfig>(
                  R"({"commands":[["x","ask",false,"any",true,null,null,1]]})"),
              "trailing characters at line 1 column 52");
}

// A policy document may leave out everything. The defaults must already be in normalized form,
// since validation has to hand them back unchanged.
TEST(CommandPolicy, EmptyObjectIsTheDefaultAndValidates) {
    const auto c = read_ok<CommandPolicyConfig>("{}");
    EXPECT_EQ(c.schema_version, 1);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.write_outside_workspace, "ask");
    EXPECT_FALSE(c.windows_low_integrity_write_sandbox);
    EXPECT_TRUE(c.commands.empty() && c.paths.empty() && c.hidden_env.empty());
    const auto valid = CommandPolicyConfig::normalize_and_validate(c);
    ASSERT_TRUE(valid.has_value()) << valid.error().message;
    EXPECT_EQ(*valid, c);
}

// The counts are asserted first because the checks below index up to commands[11] and paths[5].
// Adding, removing or reordering a built-in rule means updating these numbers and positions.
TEST(CommandPolicy, BuiltInIsAlreadyNormalized) {
    const auto b = CommandPolicyConfig::built_in();
    ASSERT_EQ(b.commands.size(), 12u);
    ASSERT_EQ(b.paths.size(), 6u);
    EXPECT_EQ(b.commands[0], (CommandRule{"rm -rf /", "deny", false, "any", true, "default.rm-root",
                                          std::nullopt}));
    EXPECT_EQ(b.commands[9], (CommandRule{"rm -r", "ask", false, "outside_workspace", true,
                                          "default.rm-outside", std::nullopt}));
    EXPECT_EQ(b.commands[11].id, "default.reg-delete");
    EXPECT_EQ(b.paths[5], (PathRule{"**/.env.*",
                                    "read_write",
                                    "ask",
                                    {"**/.env.example", "**/.env.sample", "**/.env.template"},
                                    true,
                                    "default.dotenv-variants",
                                    std::nullopt}));
    // Normalization must not change the built-in policy: a stray space, an uppercase action or a
    // repeated exclude in it would make the comparison fail.
    const auto valid = CommandPolicyConfig::normalize_and_validate(b);
    ASSERT_TRUE(valid.has_value()) << valid.error().message;
    EXPECT_EQ(*valid, b);
}

// Patterns are trimmed before they are checked, so blanks alone count as empty and " ( " is quoted
// as '(' in the regex message. The other texts name the JSON section the bad value came from, as
// in commands.action against paths.action.
TEST(CommandPolicy, ValidationTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"schemaVersion":2})", "Unsupported policy schemaVersion 2 (expected 1)."},
        {R"({"writeOutsideWorkspace":"block"})",
         "Invalid WriteOutsideWorkspace 'block'; expected allow, ask or deny."},
        {R"({"commands":[{"pattern":"  ","action":"ask"}]})",
         "Command policy rule pattern cannot be empty."},
        {R"({"commands":[{"pattern":"x","action":"maybe"}]})",
         "Invalid commands.action 'maybe'; expected allow, ask or deny."},
        {R"({"commands":[{"pattern":"x","action":"ask","scope":"inside"}]})",
         "Invalid command scope 'inside'; expected any or outside_workspace."},
        {R"({"commands":[{"pattern":" ( ","action":"ask","isRegex":true}]})",
         "Invalid regex pattern '(': missing ): ("},
        {R"({"paths":[{"pattern":" ","access":"read_write","action":"ask"}]})",
         "Path policy rule pattern cannot be empty."},
        {R"({"paths":[{"pattern":"p","access":"Read","action":"ask"}]})",
         "Invalid path access 'Read'; expected read_write or write_only."},
        {R"({"paths":[{"pattern":"p","access":"write_only","action":""}]})",
         "Invalid paths.action ''; expected allow, ask or deny."},
    };
    // Reading has to succeed for all of these, which places the refusal in validation. The ASSERT
    // guards the error() calls after it and, on failure, ends the whole test, so later cases are
    // not run.
    for (const auto& [json, message] : cases) {
        const auto read = read_ok<CommandPolicyConfig>(json);
        const auto valid = CommandPolicyConfig::normalize_and_validate(read);
        ASSERT_FALSE(valid.has_value()) << json;
        EXPECT_EQ(valid.error().kind, ErrorKind::Input);
        EXPECT_EQ(valid.error().message, message) << json;
    }
}

// Settings are trimmed and lowercased, and an empty scope becomes "any". The pattern "(" passes
// because its rule is not marked as a regex and is therefore not compiled as one.
TEST(CommandPolicy, Normalization) {
    const auto read = read_ok<CommandPolicyConfig>(
        R"({"writeOutsideWorkspace":" DENY ","commands":[{"pattern":" a ","action":"Allow","scope":""},)"
        R"({"pattern":"b","action":"ask","scope":"Outside_Workspace","enabled":false,"label":"L"},)"
        R"({"pattern":"(","action":"deny"}],)"
        R"("paths":[{"pattern":" p ","access":" WRITE_ONLY ","action":"Deny","excludes":["a"," a","A",""]}],)"
        R"("hiddenEnv":["AWS_*","aws_*"," ","PATH_EXTRA"]})");
    const auto valid = CommandPolicyConfig::normalize_and_validate(read);
    ASSERT_TRUE(valid.has_value()) << valid.error().message;
    EXPECT_EQ(valid->write_outside_workspace, "deny");
    EXPECT_EQ(valid->commands[0],
              (CommandRule{"a", "allow", false, "any", true, std::nullopt, std::nullopt}));
    EXPECT_EQ(valid->commands[1],
              (CommandRule{"b", "ask", false, "outside_workspace", false, std::nullopt, "L"}));
    EXPECT_EQ(valid->commands[2].pattern, "(");  // plain text, not a regular expression
    // Excludes are trimmed, blanks dropped and repeats removed with case respected: "a", " a", "A"
    // and "" leave "a" and "A".
    EXPECT_EQ(valid->paths[0],
              (PathRule{"p", "write_only", "deny", {"a", "A"}, true, std::nullopt, std::nullopt}));
    // Names here are compared without regard to case, unlike excludes: "aws_*" is dropped as a
    // repeat of "AWS_*", and the first spelling stays.
    EXPECT_EQ(valid->hidden_env, (std::vector<std::string>{"AWS_*", "PATH_EXTRA"}));
    // The input is left as it was.
    EXPECT_EQ(read.write_outside_workspace, " DENY ");
    EXPECT_EQ(read.hidden_env.size(), 4u);
}

}  // namespace
}  // namespace brelk::tov
