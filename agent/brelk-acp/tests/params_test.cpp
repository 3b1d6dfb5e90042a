/*
 * Checks the readers that turn a request's JSON parameters into typed values or an RpcError. Each
 * test hands a reader a small literal object and compares the value it returns or the error it
 * reports, often by its whole message. The policy and ancestry readers also take callbacks, which
 * are simple stubs here. Temporary directories supply the paths where a reader looks at the file
 * system.
 */
#include <gtest/gtest.h>

#include "brelk/acp/acp_params.hpp"
#include "test_support.hpp"

namespace brelk::acp {
namespace {

using namespace acp_params;
using testing::TempDir;

std::string message_of(const RpcError& e) { return e.message; }

// A null member differs from an absent one: with a default of true, read_bool returns true for the
// missing key but an error for null. The string "true" is not converted to a boolean either.
TEST(Params, StringsAndBooleans) {
    const Json p = Json::parse(R"({"s":"x","n":null,"b":false,"t":"true"})");
    EXPECT_EQ(read_string(p, "s").value(), "x");
    EXPECT_EQ(read_string(p, "n").error(), RpcError::invalid_parameter("n"));
    EXPECT_EQ(read_string(p, "missing").error().message, "Invalid parameter: missing.");
    EXPECT_EQ(read_bool(p, "b", true).value(), false);
    EXPECT_EQ(read_bool(p, "missing", true).value(), true);
    EXPECT_EQ(read_bool(p, "n", true).error().message, "Invalid parameter: n.");
    EXPECT_EQ(read_bool(p, "t", false).error().message, "Invalid parameter: t.");
}

TEST(Params, WorkingDirectory) {
    TempDir dir;
    const auto work = dir.path() / "work";
    std::filesystem::create_directories(work);
    // Spells the directory as work/../work/ so that read_cwd has both a dot-dot and a trailing
    // slash to resolve.
    const auto dotted = (work / ".." / "work").string() + "/";
    EXPECT_EQ(read_cwd(Json{{"cwd", dotted}}, true).value(), work.string());
    EXPECT_EQ(read_cwd(Json{{"cwd", "relative/dir"}}, false).error().message,
              "Invalid parameter: cwd.");
    // The explicit length of 6 keeps the NUL and the x after it; without a length the string would
    // end at /tmp, an ordinary absolute path.
    EXPECT_EQ(read_cwd(Json{{"cwd", std::string("/tmp\0x", 6)}}, false).error().message,
              "Invalid parameter: cwd.");
    // The flag decides whether the directory must exist: this missing path fails with true and
    // passes with false in the next check.
    EXPECT_EQ(read_cwd(Json{{"cwd", (dir.path() / "missing").string()}}, true).error().message,
              "Invalid parameter: cwd.");
    EXPECT_TRUE(read_cwd(Json{{"cwd", (dir.path() / "missing").string()}}, false).has_value());
    EXPECT_EQ(read_cwd(Json{{"cwd", 5}}, false).error().message, "Invalid parameter: cwd.");
    EXPECT_EQ(read_cwd(Json{{"cwd", "/"}}, true).value(), "/");
}

TEST(Params, ToolsAndPrompt) {
    TempDir dir;
    const std::string cwd = dir.path().string();
    EXPECT_TRUE(
        read_tools_and_prompt(Json{{"mcpServers", Json::array()}, {"cwd", cwd}}).has_value());
    EXPECT_TRUE(read_tools_and_prompt(Json{{"systemPrompt", nullptr}, {"cwd", cwd}}).has_value());
    // There is no cwd in this object either, yet the error names mcpServers, so the server list is
    // judged ahead of the directory.
    EXPECT_EQ(
        read_tools_and_prompt(Json{{"mcpServers", Json::array({Json::object()})}}).error().message,
        "Invalid parameter: mcpServers.");
    EXPECT_EQ(read_tools_and_prompt(Json{{"mcpServers", Json::object()}}).error().message,
              "Invalid parameter: mcpServers.");
    EXPECT_EQ(read_tools_and_prompt(Json{{"systemPrompt", ""}, {"cwd", cwd}}).error().message,
              "Invalid parameter: systemPrompt.");
    EXPECT_EQ(read_tools_and_prompt(Json::object()).error().message, "Invalid parameter: cwd.");
}

TEST(Params, Skills) {
    EXPECT_EQ(read_skills(Json::object()).value(), SkillDirOptions{});
    EXPECT_EQ(read_skills(Json{{"skills", Json::object()}}).value(), SkillDirOptions{});
    EXPECT_EQ(read_skills(Json{{"skills", 1}}).error().message, "Invalid parameter: skills.");
    EXPECT_EQ(read_skills(Json{{"skills", {{"bundled", nullptr}}}}).error().message,
              "Invalid parameter: bundled.");
    EXPECT_EQ(read_skills(Json{{"skills", {{"dirs", Json::array({"rel"})}}}}).error().message,
              "Invalid parameter: skills.dirs.");
    EXPECT_EQ(read_skills(Json{{"skills", {{"dirs", "/x"}}}}).error().message,
              "Invalid parameter: skills.dirs.");
    // The first failing member decides.
    EXPECT_EQ(read_skills(Json{{"skills", {{"inline", 1}, {"defaultDirs", 2}}}}).error().message,
              "Invalid parameter: defaultDirs.");
    // bundled is left out of this object, so the last check below shows its default of true, while
    // /a/./b/ comes back normalized as /a/b.
    const auto s = read_skills(Json{{"skills",
                                     {{"dirs", Json::array({"/a/./b/", "/c"})},
                                      {"describe", true},
                                      {"projectDirs", false},
                                      {"inline", true}}}})
                       .value();
    EXPECT_EQ(s.dirs, (std::vector<std::string>{"/a/b", "/c"}));
    EXPECT_TRUE(s.describe);
    EXPECT_TRUE(s.inline_);
    EXPECT_FALSE(s.projectDirs);
    EXPECT_TRUE(s.bundled);
}

TEST(Params, SessionIds) {
    // Upper-case hex digits are folded to lower case, so an id has one spelling. The failures
    // below are an id of 31 digits and one of 32 characters that starts with g, which is not a hex
    // digit.
    EXPECT_EQ(read_session_id(Json{{"sessionId", "0123456789ABCDEF0123456789abcdef"}}).value(),
              "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(
        read_session_id(Json{{"sessionId", "0123456789abcdef0123456789abcde"}}).error().message,
        "Invalid parameter: sessionId.");
    EXPECT_EQ(read_session_id(Json{{"other", "g123456789abcdef0123456789abcdef"}}, "other")
                  .error()
                  .message,
              "Invalid parameter: other.");
}

struct PolicyStub {
    int rules = 0;
};
std::expected<PolicyStub, std::string> parse_policy(const Json& j) {
    if (!j.contains("rules")) return std::unexpected(std::string("rules missing"));
    return PolicyStub{j["rules"].get<int>()};
}

TEST(Params, Policy) {
    // Two layers are unwrapped: value() shows that reading succeeded, and has_value() that there
    // is no policy. Absent and null are treated alike here, unlike in read_bool.
    EXPECT_FALSE(read_policy(Json::object(), parse_policy).value().has_value());
    EXPECT_FALSE(read_policy(Json{{"policy", nullptr}}, parse_policy).value().has_value());
    // The stub would answer "rules missing" for a number, so this message shows that a non-object
    // is refused before the parser is called.
    EXPECT_EQ(read_policy(Json{{"policy", 3}}, parse_policy).error().message,
              "Invalid parameter: policy.");
    const auto bad = read_policy(Json{{"policy", Json::object()}}, parse_policy).error();
    EXPECT_EQ(bad.code, -32602);
    EXPECT_EQ(bad.message, "Invalid policy: rules missing");
    EXPECT_EQ(read_policy(Json{{"policy", {{"rules", 4}}}}, parse_policy).value()->rules, 4);
}

TEST(Params, Ancestry) {
    TempDir dir;
    const std::string root_id(32, 'a');
    const std::string child(32, 'b');
    const std::string grandchild(32, 'c');
    std::filesystem::create_directories(dir.path() / root_id);
    AncestryStore store;
    store.is_session_dir = [](const std::filesystem::path& p) {
        return std::filesystem::is_directory(p);
    };
    // Lookup by parent folder and id, with three outcomes: a link, an error text, or an empty
    // optional for an unknown id. The grandchild is found only from the child's folder, so a walk
    // has to carry each link's folder into the next lookup.
    store.find_subagent =
        [&](const std::filesystem::path& folder,
            std::string_view id) -> std::expected<std::optional<SubagentLink>, std::string> {
        if (folder.filename() == root_id && id == child)
            return SubagentLink{dir.path() / child, child, "child"};
        if (folder.filename() == child && id == grandchild)
            return SubagentLink{dir.path() / grandchild, grandchild, "g"};
        if (id == std::string(32, 'e'))
            return std::unexpected(std::string("Subagent index unavailable."));
        return std::optional<SubagentLink>();
    };
    const common::CancellationToken cancel;
    auto read = [&](const Json& params, bool required) {
        return read_ancestry(dir.path(), params, required, cancel, store);
    };
    EXPECT_EQ(read(Json{{"sessionId", root_id}}, false).value().folder, dir.path() / root_id);
    EXPECT_EQ(read(Json{{"sessionId", root_id}}, true).error().message,
              "Invalid parameter: ancestry.");
    EXPECT_EQ(read(Json{{"sessionId", root_id}, {"ancestry", Json::array()}}, true).error().message,
              "Invalid parameter: ancestry.");
    // Traced: the root folder and child give the child link, then its folder and grandchild give
    // the link "g". Neither subagent folder exists on disk, so the result comes from the links
    // alone.
    const auto deep =
        read(Json{{"sessionId", root_id}, {"ancestry", {child, grandchild}}}, true).value();
    EXPECT_EQ(deep.folder, dir.path() / grandchild);
    EXPECT_EQ(deep.link->title, "g");
    // The stub knows no subagent with the root's id, so a lookup would end in session_not_found;
    // the parameter error shows that the repeated id is refused earlier.
    EXPECT_EQ(read(Json{{"sessionId", root_id}, {"ancestry", {root_id}}}, false).error().message,
              "Invalid parameter: ancestry.");
    EXPECT_EQ(
        read(Json{{"sessionId", root_id}, {"ancestry", {std::string(32, 'd')}}}, false).error(),
        RpcError::session_not_found(std::string(32, 'd')));
    EXPECT_EQ(read(Json{{"sessionId", root_id}, {"ancestry", {std::string(32, 'e')}}}, false)
                  .error()
                  .message,
              "Subagent index unavailable.");
    EXPECT_EQ(read(Json{{"sessionId", std::string(32, 'f')}}, false).error(),
              RpcError::session_not_found(std::string(32, 'f')));
    // The cancellation comes last because the reads share this token. The child would be found
    // otherwise, so the error below comes from the token.
    cancel.cancel();
    EXPECT_EQ(read(Json{{"sessionId", root_id}, {"ancestry", {child}}}, false).error(),
              RpcError::request_cancelled());
    (void)message_of;
}

}  // namespace
}  // namespace brelk::acp
