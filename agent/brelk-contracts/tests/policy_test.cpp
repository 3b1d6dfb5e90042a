/*
 * Pins down the behaviour of the command policy code: reading and normalising a JSON document,
 * writing it back, merging two policies, loading files and choosing which policy applies. The
 * reader tests feed literal JSON through parse_ok and parse_err, while the file tests write real
 * files into a temporary directory. Many expectations compare exact message text or rule
 * positions, so rewording an error or reordering the built-in rules shows up here. The last tests
 * cover the text helpers and duplicate handling in hidden_env.
 */
#include "brelk/contracts/policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "brelk/contracts/text.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::contracts::policy {
namespace {

using nlohmann::json;

// The text must be well-formed JSON, because json::parse throws otherwise; only policy errors come
// back in the result. A failed expectation still returns a default config, so the calling test
// runs on.
CommandPolicyConfig parse_ok(const char* text) {
    auto r = parse_command_policy(json::parse(text));
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
    return r.value_or(CommandPolicyConfig{});
}

std::string parse_err(const char* text) {
    auto r = parse_command_policy(json::parse(text));
    EXPECT_FALSE(r.has_value()) << text;
    // An unexpected success yields an empty string, so a caller that compares the message fails as
    // well.
    return r ? std::string() : r.error();
}

TEST(PolicyReader, EmptyObjectTakesDefaults) {
    const auto c = parse_ok("{}");
    EXPECT_EQ(c.schema_version, 1);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.write_outside_workspace, "ask");
    EXPECT_FALSE(c.windows_low_integrity_write_sandbox);
    EXPECT_TRUE(c.commands.empty());
    EXPECT_TRUE(c.paths.empty());
    EXPECT_TRUE(c.hidden_env.empty());
}

// Only the first letter of a key is folded, which turns "SchemaVersion" into "schemaVersion".
// Action values are lowercased too, and an empty scope becomes "any".
TEST(PolicyReader, PascalCaseKeysFold) {
    const auto c = parse_ok(
        R"({"SchemaVersion":1,"Commands":[{"Pattern":"git push","Action":"ASK","Scope":""}]})");
    ASSERT_EQ(c.commands.size(), 1u);
    EXPECT_EQ(c.commands[0].pattern, "git push");
    EXPECT_EQ(c.commands[0].action, "ask");
    EXPECT_EQ(c.commands[0].scope, "any");
    // With both spellings present, the value under the lower-case key is the one that counts.
    EXPECT_TRUE(parse_ok(R"({"enabled":true,"Enabled":false})").enabled);
    EXPECT_FALSE(parse_ok(R"({"Enabled":false})").enabled);
    // "ID" folds to "iD", which is unknown.
    EXPECT_FALSE(
        parse_ok(R"({"commands":[{"pattern":"x","action":"ask","ID":"a"}]})").commands[0].id);
    // "Id" folds to the known key "id", and the unknown key "note" is ignored rather than
    // rejected.
    EXPECT_EQ(parse_ok(R"({"commands":[{"pattern":"x","action":"ask","Id":"a","note":1}]})")
                  .commands[0]
                  .id,
              "a");
}

// Folding goes down through nested objects and arrays but touches keys alone, so the value "Keep"
// stays as it is. A key starting with a non-ASCII letter such as "ÄX" is left unchanged.
TEST(PolicyReader, KeyFoldingIsDeep) {
    const auto folded =
        lowercase_key_initials(json::parse(R"({"A":{"Bc":[{"De":1,"ÄX":2}]},"a2":"Keep"})"));
    EXPECT_EQ(folded, json::parse(R"({"a":{"bc":[{"de":1,"ÄX":2}]},"a2":"Keep"})"));
}

// Messages quote the value as it was written, before trimming or lowercasing, hence the leading
// space in ' outside' and the capital in 'Nope'. One bad rule rejects the whole document, even
// after a good one. Rules may also be written as arrays: a command needs at least two elements, a
// path three, and neither may have more than seven.
TEST(PolicyReader, Messages) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {R"({"schemaVersion":2})", "Unsupported policy schemaVersion 2 (expected 1)."},
        {R"({"writeOutsideWorkspace":"never"})",
         "Invalid WriteOutsideWorkspace 'never'; expected allow, ask or deny."},
        {R"({"commands":[{"pattern":"ok","action":"deny"},{"pattern":"   ","action":"ask"}]})",
         "Command policy rule pattern cannot be empty."},
        {R"({"commands":[{"pattern":"x","action":"block"}]})",
         "Invalid commands.action 'block'; expected allow, ask or deny."},
        {R"({"commands":[{"pattern":"x","action":"ask","scope":" outside"}]})",
         "Invalid command scope ' outside'; expected any or outside_workspace."},
        {R"({"paths":[{"pattern":"x","access":"","action":"ask"}]})",
         "Invalid path access ''; expected read_write or write_only."},
        {R"({"paths":[{"pattern":"  ","access":"read_write","action":"ask"}]})",
         "Path policy rule pattern cannot be empty."},
        {R"({"paths":[{"pattern":"x","access":"write_only","action":"Nope"}]})",
         "Invalid paths.action 'Nope'; expected allow, ask or deny."},
        {R"({"commands":[{"action":"ask"}]})",
         "Invalid command policy object: missing field `pattern`"},
        {R"({"paths":[{"pattern":"x","action":"ask"}]})",
         "Invalid command policy object: missing field `access`"},
        {R"({"commands":[["x"]]})",
         "Invalid command policy object: invalid length 1, expected struct CommandRule with 7 "
         "elements"},
        {R"({"paths":[["x","read_write"]]})",
         "Invalid command policy object: invalid length 2, expected struct PathRule with 7 "
         "elements"},
        {R"({"commands":[["x","ask",false,"any",true,null,null,1]]})",
         "Invalid command policy object: invalid length 8, expected fewer elements in array"},
    };
    for (const auto& [doc, message] : cases) EXPECT_EQ(parse_err(doc), message) << doc;
}

// Covers values of the wrong type or range: 1.0 is not accepted as an integer, 4294967296 is one
// more than 32 unsigned bits can hold, and null does not stand for a default in "enabled". Only
// the prefix is compared, as the rest differs from case to case.
TEST(PolicyReader, TypeErrorsCarryThePrefix) {
    for (const char* doc :
         {R"({"schemaVersion":1.0})", R"({"schemaVersion":4294967296})", R"({"enabled":"yes"})",
          R"({"enabled":null})", R"({"commands":{}})", R"({"hiddenEnv":[1]})", R"("text")", R"(5)",
          R"({"commands":[{"pattern":"x","action":"ask","id":5}]})", R"({"commands":["x"]})"}) {
        EXPECT_TRUE(parse_err(doc).starts_with("Invalid command policy object: ")) << doc;
    }
}

// Pattern, action, scope and access are trimmed, and the last three lowercased as well, while a
// label keeps its spaces. A null id counts as absent.
TEST(PolicyReader, NormalisesRules) {
    const auto c = parse_ok(R"({"writeOutsideWorkspace":" Deny ",
        "commands":[{"pattern":"  rm -rf x ","action":" Allow","scope":" Outside_Workspace ","id":null,"label":" L "},
                    {"pattern":"curl .*\\| *sh","action":"deny","isRegex":true,"enabled":false}],
        "paths":[{"pattern":" **/.env.* ","access":" WRITE_ONLY ","action":"ask","excludes":[" **/a ","**/a",""]}],
        "hiddenEnv":["TOKEN","TOKEN ","token",""]})");
    EXPECT_EQ(c.write_outside_workspace, "deny");
    ASSERT_EQ(c.commands.size(), 2u);
    EXPECT_EQ(c.commands[0].pattern, "rm -rf x");
    EXPECT_EQ(c.commands[0].action, "allow");
    EXPECT_EQ(c.commands[0].scope, "outside_workspace");
    EXPECT_EQ(c.commands[0].label, " L ");
    EXPECT_FALSE(c.commands[0].id);
    EXPECT_FALSE(c.commands[1].enabled);
    EXPECT_TRUE(c.commands[1].is_regex);
    ASSERT_EQ(c.paths.size(), 1u);
    EXPECT_EQ(c.paths[0].pattern, "**/.env.*");
    EXPECT_EQ(c.paths[0].access, "write_only");
    EXPECT_EQ(c.paths[0].excludes, std::vector<std::string>{"**/a"});
    // Duplicates are found after trimming but with case kept, so "TOKEN " disappears and "token"
    // stays.
    EXPECT_EQ(c.hidden_env, (std::vector<std::string>{"TOKEN", "token"}));
}

// Patterns are compiled while the document is read, so a bad regex fails at load time rather than
// at the first match. This applies only when isRegex is set.
TEST(PolicyReader, RegexValidation) {
    const auto m = parse_err(R"({"commands":[{"pattern":"(","action":"ask","isRegex":true}]})");
    EXPECT_TRUE(m.starts_with("Invalid regex pattern '(': ")) << m;
    // Requires some explanation after the prefix without fixing its wording, which depends on the
    // regex engine.
    EXPECT_GT(m.size(), std::string("Invalid regex pattern '(': ").size());
    // Look-around is outside the engine's syntax and is rejected up front.
    EXPECT_TRUE(parse_err(R"j({"commands":[{"pattern":"a(?=b)","action":"ask","isRegex":true}]})j")
                    .starts_with("Invalid regex pattern 'a(?=b)': "));
    parse_ok(R"({"commands":[{"pattern":"(?i)git\\s+push","action":"ask","isRegex":true}]})");
    // Not a regex: never compiled.
    parse_ok(R"({"commands":[{"pattern":"(","action":"ask"}]})");
}

// A whole document may be an array whose slots are, in order, schemaVersion, enabled,
// writeOutsideWorkspace, the Windows sandbox flag, commands, paths and hiddenEnv. Slots missing at
// the end take their defaults, and an eighth element is an error.
TEST(PolicyReader, PositionalDocument) {
    const auto c = parse_ok(R"([1, true])");
    EXPECT_EQ(c, CommandPolicyConfig{});
    const auto d = parse_ok(
        R"([1, false, "deny", true, [["git push","ask"]], [["~/x","read_write","deny",["a"]]], ["K"]])");
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.write_outside_workspace, "deny");
    EXPECT_TRUE(d.windows_low_integrity_write_sandbox);
    ASSERT_EQ(d.commands.size(), 1u);
    EXPECT_EQ(d.commands[0].scope, "any");
    ASSERT_EQ(d.paths.size(), 1u);
    EXPECT_EQ(d.paths[0].excludes, std::vector<std::string>{"a"});
    EXPECT_EQ(d.hidden_env, std::vector<std::string>{"K"});
    EXPECT_EQ(parse_err("[1,true,\"ask\",false,[],[],[],0]"),
              "Invalid command policy object: invalid length 8, expected fewer elements in array");
}

// Goes through text, so it covers the writer and the reader together. Every field has to survive,
// including those changed here from the built-in values.
TEST(PolicyWriter, RoundTrips) {
    auto c = built_in_policy();
    c.commands[0].label = "Root";
    c.hidden_env = {"A*"};
    const auto j = to_json(c);
    // The writer keeps insertion order; with sorted keys "commands" would come first.
    EXPECT_EQ(j.begin().key(), "schemaVersion");
    EXPECT_EQ(j["commands"][0]["label"], "Root");
    // An absent label is written as an explicit null, which the reader accepts as absent.
    EXPECT_TRUE(j["commands"][1]["label"].is_null());
    auto back = parse_command_policy(json::parse(j.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

// A label that is blank by Unicode rules falls back to the pattern, so an em space alone does not
// count. Any other label is returned as it stands, spaces included.
TEST(DisplayLabel, LabelOrPattern) {
    CommandRule r{.pattern = "git push", .action = "ask"};
    EXPECT_EQ(r.display_label(), "git push");
    r.label = "  ";
    EXPECT_EQ(r.display_label(), "git push");
    r.label = "\xE2\x80\x83";  // an em space only
    EXPECT_EQ(r.display_label(), "git push");
    r.label = " Push ";
    EXPECT_EQ(r.display_label(), " Push ");
    PathRule p{.pattern = "**/.env", .access = "read_write", .action = "ask"};
    EXPECT_EQ(p.display_label(), "**/.env");
    p.label = "Secrets";
    EXPECT_EQ(p.display_label(), "Secrets");
}

// Gives each test its own directory. Suites use it through aliases so that their names stay
// distinct. The class shares its name with the helper it wraps, which is why the helper is written
// with its full namespace.
class TempDir : public ::testing::Test {
  protected:
    std::filesystem::path write(const char* name, std::string_view bytes) {
        const auto p = dir_ / name;
        brelk::test_support::write_text(p, bytes);
        return p;
    }
    // Must stay declared before dir_, because members are initialised in declaration order and
    // dir_ takes its value from tmp_.
    brelk::test_support::TempDir tmp_{"brelk-policy-test"};
    std::filesystem::path dir_ = tmp_.path();
};

using PolicyFile = TempDir;

TEST_F(PolicyFile, LoadOutcomes) {
    // A leading UTF-8 byte order mark and trailing white space are both tolerated.
    const auto bom = write("bom.json", "\xEF\xBB\xBF{\"enabled\":false}\r\n\t ");
    auto r = load_policy_file(bom);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->enabled);

    // A file holding just the JSON value null is reported as Empty, whereas the file of zero bytes
    // below is InvalidJson.
    const auto null_file = write("null.json", " null ");
    EXPECT_EQ(load_policy_file(null_file).error(),
              (PolicyLoadError{PolicyLoadErrorKind::Empty, null_file.string(), ""}));
    EXPECT_EQ(load_policy_file(null_file).error().message(),
              "Policy file is empty: " + null_file.string());

    const auto empty = write("empty.json", "");
    EXPECT_EQ(load_policy_file(empty).error().kind, PolicyLoadErrorKind::InvalidJson);
    EXPECT_TRUE(load_policy_file(empty).error().message().starts_with("Invalid policy JSON in " +
                                                                      empty.string() + ": "));

    const auto bad = write("bad.json", "{\n  \"enabled\": tru\n}");
    const auto e = load_policy_file(bad).error();
    EXPECT_EQ(e.kind, PolicyLoadErrorKind::InvalidJson);
    EXPECT_TRUE(e.detail.starts_with("syntax error")) << e.detail;
    EXPECT_TRUE(e.detail.ends_with("at line 3, column 0")) << e.detail;
    // The library's own exception tag must not show up in the text given to users.
    EXPECT_EQ(e.detail.find("json.exception"), std::string::npos) << e.detail;

    // Anything but white space after the first complete value is an error.
    const auto trailing = write("trailing.json", "{} x");
    EXPECT_EQ(load_policy_file(trailing).error().kind, PolicyLoadErrorKind::InvalidJson);

    const auto missing = dir_ / "missing.json";
    EXPECT_EQ(load_policy_file(missing).error().message(),
              "Policy file not found: " + missing.string());

    // A directory does exist, so this is a read failure and not the "not found" case above.
    EXPECT_EQ(load_policy_file(dir_).error().kind, PolicyLoadErrorKind::ReadFailed);
    EXPECT_TRUE(load_policy_file(dir_).error().message().starts_with("Failed to read policy file " +
                                                                     dir_.string() + ": "));

    // Errors about the content of a policy come through unchanged, without the file path in front.
    const auto invalid = write("invalid.json", R"({"schemaVersion":2})");
    EXPECT_EQ(load_policy_file(invalid).error().message(),
              "Unsupported policy schemaVersion 2 (expected 1).");

    const auto positional = write("positional.json", "[1, true]");
    ASSERT_TRUE(load_policy_file(positional));
    EXPECT_EQ(*load_policy_file(positional), CommandPolicyConfig{});
}

// The checks have to come before any read: /dev/zero never ends, and opening or reading a FIFO
// without a writer can block the test.
TEST_F(PolicyFile, FilesThatAreNotSmallRegularFilesAreRefusedUnread) {
    struct Case {
        std::filesystem::path path;
        std::string detail;
    };
    const auto fifo = dir_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The wrapping JSON adds 18 bytes to 4 MiB of filler, giving 4194322 bytes, just over the
    // limit.
    const auto large =
        write("large.json", "{\"hiddenEnv\":[\"" + std::string(4 * 1024 * 1024, 'x') + "\"]}");
    const std::vector<Case> cases = {
        {"/dev/zero", "Not a regular file"},
        {fifo, "Not a regular file"},  // nobody writes to it: a read would wait for ever
        {large, "File is larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        const auto r = load_policy_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(),
                  "Failed to read policy file " + c.path.string() + ": " + c.detail);
    }
}

// The text is well-formed JSON, so the kind is Invalid and not InvalidJson. Its 20000 nested
// arrays go far past the limit of 64, while the ordinary document at the end has four levels:
// object, array, object, array.
TEST_F(PolicyFile, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const std::string deep =
        "{\"commands\":[" + std::string(20000, '[') + std::string(20000, ']') + "]}";
    const auto r = load_policy_file(write("deep.json", deep));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PolicyLoadErrorKind::Invalid);
    EXPECT_EQ(r.error().message(), "Invalid command policy object: nested deeper than 64 levels");
    // The same document given as a value (the session parameter) is refused alike.
    EXPECT_EQ(parse_err(deep.c_str()),
              "Invalid command policy object: nested deeper than 64 levels");
    // Ordinary documents are far below the limit.
    EXPECT_TRUE(parse_command_policy(json::parse(
        R"({"paths":[{"pattern":"a","access":"read_write","action":"ask","excludes":["b"]}]})")));
}

// These helpers compare exact lower-case words. "Deny" therefore ranks 0 and "Allow" counts as not
// being allow, so callers should pass actions that the reader has already normalised.
TEST(Strictness, RanksAndStricter) {
    EXPECT_EQ(action_rank("deny"), 2);
    EXPECT_EQ(action_rank("ask"), 1);
    EXPECT_EQ(action_rank("allow"), 0);
    EXPECT_EQ(action_rank("Deny"), 0);
    EXPECT_EQ(stricter_action("allow", "ask"), "ask");
    EXPECT_EQ(stricter_action("ask", "allow"), "ask");
    EXPECT_EQ(stricter_action("deny", "ask"), "deny");
    EXPECT_EQ(stricter_action("ask", "deny"), "deny");
    EXPECT_TRUE(is_read_write("read_write"));
    EXPECT_FALSE(is_read_write("write_only"));
    EXPECT_TRUE(is_not_allow("Allow"));
    EXPECT_FALSE(is_not_allow("allow"));
}

// Fixes both the ids and their order, since the merge tests below refer to built-in rules by
// index, for example 6 for git push.
TEST(BuiltIn, RulesInOrder) {
    const auto c = built_in_policy();
    const std::vector<std::string> ids{
        "default.rm-root",    "default.rm-home",        "default.format-volume",
        "default.diskpart",   "default.mkfs",           "default.dd-dev",
        "default.git-push",   "default.git-reset-hard", "default.git-clean",
        "default.rm-outside", "default.sudo",           "default.reg-delete"};
    // Stops here on a wrong count, because the loop below indexes commands by the length of ids.
    ASSERT_EQ(c.commands.size(), 12u);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(c.commands[i].id, ids[i]);
    EXPECT_EQ(c.commands[9].scope, "outside_workspace");
    EXPECT_EQ(c.commands[5].pattern, "dd of=/dev/");
    ASSERT_EQ(c.paths.size(), 6u);
    EXPECT_EQ(c.paths[0].pattern, "~/.ssh/**");
    EXPECT_EQ(c.paths[5].id, "default.dotenv-variants");
    EXPECT_EQ(c.paths[5].excludes,
              (std::vector<std::string>{"**/.env.example", "**/.env.sample", "**/.env.template"}));
    EXPECT_EQ(c.write_outside_workspace, "ask");
    // The built-in document is itself a valid document.
    EXPECT_EQ(*parse_command_policy(nlohmann::json::parse(to_json(c).dump())), c);
    // The permissive policy is disabled as well as set to allow, and the merge tests depend on it
    // being disabled.
    const auto p = permissive_policy();
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.write_outside_workspace, "allow");
}

// Makes a default config with a single command rule. Without an id argument the rule's id stays
// unset, which is different from an empty one.
CommandPolicyConfig with_command(const char* pattern, const char* action,
                                 const char* id = nullptr) {
    CommandPolicyConfig c;
    CommandRule r{.pattern = pattern, .action = action};
    if (id) r.id = id;
    c.commands.push_back(r);
    return c;
}

// The stricter overlay rule replaces the built-in one for the same pattern, so the count is 12 + 1
// - 1 = 12. Overlay rules come first, followed by the remaining built-in rules in their old order.
TEST(Merge, OverlayTightensBuiltIn) {
    const auto m = merge_policy_configs(with_command("git push", "deny", "p1"), built_in_policy());
    ASSERT_EQ(m.commands.size(), 12u);
    EXPECT_EQ(m.commands[0].id, "p1");
    EXPECT_EQ(m.commands[0].action, "deny");
    EXPECT_EQ(m.commands[1].id, "default.rm-root");
    EXPECT_EQ(m.commands[11].id, "default.reg-delete");
    for (const auto& r : m.commands) EXPECT_NE(r.id, "default.git-push");
}

// An allow rule can't loosen an ask rule for the same command, whichever document it comes from,
// and is not kept as a rule of its own.
TEST(Merge, AllowRulesDoNotSurvive) {
    const auto m = merge_policy_configs(with_command("git push", "allow"), built_in_policy());
    ASSERT_EQ(m.commands.size(), 12u);
    EXPECT_EQ(m.commands[6].id, "default.git-push");
    EXPECT_EQ(m.commands[6].action, "ask");
    const auto swapped = merge_policy_configs(built_in_policy(), with_command("git push", "allow"));
    EXPECT_EQ(swapped.commands[6].action, "ask");
    EXPECT_EQ(swapped.commands.size(), 12u);

    // Rules match only if pattern, is_regex and scope all agree. Changing either of the last two
    // makes a separate rule, so the result has 12 + 1 = 13.
    auto regex = with_command("git push", "ask");
    regex.commands[0].is_regex = true;
    auto scoped = with_command("git push", "ask");
    scoped.commands[0].scope = "outside_workspace";
    EXPECT_EQ(merge_policy_configs(regex, built_in_policy()).commands.size(), 13u);
    EXPECT_EQ(merge_policy_configs(scoped, built_in_policy()).commands.size(), 13u);

    // A disabled deny rule and an enabled allow rule are both dropped, which leaves no commands.
    auto disabled = with_command("x", "deny");
    disabled.commands[0].enabled = false;
    EXPECT_TRUE(merge_policy_configs(disabled, with_command("y", "allow")).commands.empty());
}

// Path rules with the same pattern become one rule with the wider access, read_write over
// write_only, and the stricter action. Id and label come from the first document.
TEST(Merge, PathRulesTighten) {
    CommandPolicyConfig first;
    first.paths.push_back(PathRule{.pattern = "**/.env.*",
                                   .access = "write_only",
                                   .action = "ask",
                                   .excludes = {"**/.env.sample"},
                                   .id = std::string("mine"),
                                   .label = std::string("Env")});
    const auto m = merge_policy_configs(first, built_in_policy());
    ASSERT_EQ(m.paths.size(), 6u);
    EXPECT_EQ(m.paths[0].access, "read_write");
    // Excludes are intersected, as each one is an exception to the rule. The built-in rule lists
    // three and the first document one of them, so that one remains.
    EXPECT_EQ(m.paths[0].excludes, std::vector<std::string>{"**/.env.sample"});
    EXPECT_EQ(m.paths[0].action, "ask");
    EXPECT_EQ(m.paths[0].id, "mine");
    EXPECT_EQ(m.paths[0].label, "Env");

    // An allow rule of the second document still tightens access and excludes.
    CommandPolicyConfig second;
    second.paths.push_back(PathRule{
        .pattern = "**/.env.*", .access = "read_write", .action = "allow", .excludes = {}});
    const auto n = merge_policy_configs(first, second);
    ASSERT_EQ(n.paths.size(), 1u);
    EXPECT_EQ(n.paths[0].access, "read_write");
    // Intersecting with an empty list leaves no exceptions.
    EXPECT_TRUE(n.paths[0].excludes.empty());
    EXPECT_EQ(n.paths[0].action, "ask");
}

// Each scalar takes the stricter side in either argument order. The hidden_env lists are joined
// without duplicates, in order of first appearance.
TEST(Merge, ScalarsAndDisabled) {
    CommandPolicyConfig a, b;
    a.write_outside_workspace = "allow";
    b.write_outside_workspace = "ask";
    EXPECT_EQ(merge_policy_configs(a, b).write_outside_workspace, "ask");
    EXPECT_EQ(merge_policy_configs(b, a).write_outside_workspace, "ask");
    a.write_outside_workspace = "deny";
    EXPECT_EQ(merge_policy_configs(a, b).write_outside_workspace, "deny");
    a.hidden_env = {"A", "B"};
    b.hidden_env = {"B", "C"};
    EXPECT_EQ(merge_policy_configs(a, b).hidden_env, (std::vector<std::string>{"A", "B", "C"}));
    b.windows_low_integrity_write_sandbox = true;
    EXPECT_TRUE(merge_policy_configs(a, b).windows_low_integrity_write_sandbox);

    // A disabled document adds nothing, and the other one comes back unchanged instead of being
    // merged with it.
    const auto overlay = with_command("x", "deny");
    EXPECT_EQ(merge_policy_configs(overlay, permissive_policy()), overlay);
    EXPECT_EQ(merge_policy_configs(permissive_policy(), overlay), overlay);
    // With both disabled the second is returned; "Z" appears only there, which tells the two
    // apart.
    auto d2 = permissive_policy();
    d2.hidden_env = {"Z"};
    EXPECT_EQ(merge_policy_configs(permissive_policy(), d2), d2);
}

using Resolve = TempDir;

// The arguments are an explicit path, a switch that turns the policy off, a default path and an
// overlay. An explicit path beats the default path, and the built-in policy is used when neither
// gives a file.
TEST_F(Resolve, Order) {
    EXPECT_EQ(*resolve_command_policy(std::nullopt, false, std::nullopt, std::nullopt),
              built_in_policy());
    // A default file that does not exist is no error, unlike a missing explicit file further down.
    EXPECT_EQ(*resolve_command_policy(std::nullopt, false, dir_ / "none.json", std::nullopt),
              built_in_policy());
    // The switch wins over the explicit path: "x.json" is never created here, yet the call
    // succeeds.
    EXPECT_EQ(*resolve_command_policy(std::string("x.json"), true, std::nullopt, std::nullopt),
              permissive_policy());
    const auto overlay = with_command("x", "deny");
    // The base is disabled by the switch, so the merge returns the overlay alone.
    EXPECT_EQ(*resolve_command_policy(std::nullopt, true, std::nullopt, overlay), overlay);

    // A blank explicit path counts as not given, so the default file is used.
    const auto def = write("default.json", R"({"writeOutsideWorkspace":"deny"})");
    EXPECT_EQ(resolve_command_policy(std::string(" \t"), false, def, std::nullopt)
                  ->write_outside_workspace,
              "deny");
    // The result "allow" also shows that a loaded file replaces the built-in policy; merging with
    // its "ask" would have given "ask".
    const auto expl = write("explicit.json", R"({"writeOutsideWorkspace":"allow"})");
    EXPECT_EQ(
        resolve_command_policy(expl.string(), false, def, std::nullopt)->write_outside_workspace,
        "allow");
    EXPECT_EQ(resolve_command_policy((dir_ / "missing.json").string(), false, def, std::nullopt)
                  .error()
                  .kind,
              PolicyLoadErrorKind::NotFound);
    // A default file that exists but can't be parsed is reported and not replaced by the built-in
    // policy.
    const auto broken = write("broken.json", "{");
    EXPECT_EQ(resolve_command_policy(std::nullopt, false, broken, std::nullopt).error().kind,
              PolicyLoadErrorKind::InvalidJson);
    // The overlay is merged over the built-in rules, giving 12 + 1 = 13 with the overlay rule
    // first.
    const auto merged = resolve_command_policy(std::nullopt, false, std::nullopt, overlay);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->commands.size(), 13u);
    EXPECT_EQ(merged->commands[0].pattern, "x");
}

// Trimming and blankness follow Unicode white space, so the em space, no-break space and
// ideographic space all count.
TEST(Text, TrimAndCase) {
    EXPECT_EQ(text::trim("\xE2\x80\x83 a b\t\xC2\xA0"), "a b");
    EXPECT_EQ(text::trim(" \xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not White_Space
    EXPECT_TRUE(text::is_blank(" \r\n\xE3\x80\x80"));
    // "İ" lowercases to two code points, "i" and the combining dot U+0307, so the result can be
    // longer in bytes than the input.
    EXPECT_EQ(text::to_lower("Straße ÄÖ İ"), "straße äö i\xCC\x87");
    const auto up = text::full_upper(U'ß');
    EXPECT_EQ(up, (text::CaseMapping{U'S', U'S', 0}));
    // One character each of 1, 2, 3 and 4 bytes: 10 bytes, 4 characters.
    EXPECT_EQ(text::char_count("aä€😀"), 4u);
    std::size_t pos = 0;
    // A lead byte with nothing after it gives the replacement character and uses up just that
    // byte.
    EXPECT_EQ(text::decode_next("\xC3", pos), U'\xFFFD');
    EXPECT_EQ(pos, 1u);
}

// Entries are trimmed and blank ones dropped before duplicates are looked for, so " AWS_* "
// repeats the first entry. Case matters unless the option is set, and then the first spelling is
// the one kept.
TEST(PolicyValidation, HiddenEnvDuplicatesByOption) {
    CommandPolicyConfig c;
    c.hidden_env = {"AWS_*", "aws_*", " ", "PATH_EXTRA", " AWS_* "};
    const auto exact = normalize_and_validate(c);
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->hidden_env, (std::vector<std::string>{"AWS_*", "aws_*", "PATH_EXTRA"}));
    const auto folded = normalize_and_validate(c, {.hidden_env_ignore_ascii_case = true});
    ASSERT_TRUE(folded.has_value()) << folded.error();
    EXPECT_EQ(folded->hidden_env, (std::vector<std::string>{"AWS_*", "PATH_EXTRA"}));
    // Normalising returns a new config and leaves the caller's five entries alone.
    EXPECT_EQ(c.hidden_env.size(), 5u);
}

}  // namespace
}  // namespace brelk::contracts::policy
