/*
 * Runs the agent program's short-lived commands, listing models and signing in or out, against a
 * scripted fake agent, and checks how output and exit code together decide the result. The parse
 * tests feed text straight to ModelListing::parse; the others script one run, call list() or
 * sign_in() to await the coroutine on an IoThread, then read the agent's log for what the child
 * was given. A null start entry in that log is the proof that a refused request launched nothing.
 */
#include "brelk/tov_sessions/acp_runs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/common/select.hpp"
#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using testing::FakeAgent;
using testing::IoThread;
using testing::Json;
using namespace std::chrono_literals;

// Scripts the fake agent's answer to its "models" command. The delay is written only when
// positive, so models_run(out, 0) yields a run holding just stdout and exitCode.
Json models_run(std::string out, int code, int delay_ms = 0) {
    Json run = {{"stdout", std::move(out)}, {"exitCode", code}};
    if (delay_ms > 0) run["delayMs"] = delay_ms;
    return Json{{"runs", {{"models", run}}}};
}

AgentOptions key_options(std::string preset, std::string key) {
    AgentOptions options = AgentOptions::defaults();
    options.access.preset = std::move(preset);
    options.model_key = std::move(key);
    return options;
}

// Blocks the test until the listing coroutine finishes. The IoThread lives only for this call, so
// nothing of one listing's run carries over to the next on that thread.
acp::AcpResult<ModelListing> list(const FakeAgent& agent,
                                  AgentOptions options = AgentOptions::defaults()) {
    IoThread io;
    return io.run(acp::list_models(agent.launch(), std::move(options),
                                   agent.environment({"PATH=/usr/bin:/bin"})));
}

acp::AcpResult<bool> sign_in(const FakeAgent& agent, std::string operation) {
    IoThread io;
    return io.run(acp::sign_in_command(agent.launch(), std::move(operation),
                                       agent.environment({"PATH=/usr/bin:/bin"})));
}

// Member names match whatever the case of their first letter ("Status", "EffortLevels"), unknown
// members such as "extra" are skipped, and a quota object counts as present even when its only
// member is null.
TEST(ModelListingParse, ReadsEveryMemberInEitherCase) {
    const auto listing = ModelListing::parse(
        R"({"Status":"ok","models":["a","b"],"EffortLevels":{"a":["low","high"]},"displayNames":{"b":"Bee"},)"
        R"("contexts":{"a":128000},"quota":{"requests":null},"extra":[1,2]})");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->status, "ok");
    EXPECT_EQ(listing->models, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listing->effort_levels.at("a"), (std::vector<std::string>{"low", "high"}));
    EXPECT_EQ(listing->display_names.at("b"), "Bee");
    EXPECT_EQ(listing->contexts.at("a"), 128000);
    EXPECT_TRUE(listing->quota.has_value());
}

TEST(ModelListingParse, RefusesRepeatsAndListingsWithoutStatus) {
    // Repeats are refused at the top level, inside a nested map ("a" twice in contexts) and when
    // the two names differ only in case, so no value silently wins over another. A missing status,
    // a non-object root and text after the object also fail.
    for (const char* bad :
         {R"({"status":"ok","Status":"ok"})", R"({"status":"ok","models":[],"models":[]})",
          R"({"status":"ok","contexts":{"a":1,"a":2}})", R"({"models":["a"]})", "[]",
          R"({"status":"ok"} trailing)"}) {
        EXPECT_FALSE(ModelListing::parse(bad)) << bad;
    }
    const auto bare = ModelListing::parse(R"({"status":"no-list"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->models.empty());
}

TEST(ModelListingParse, ReadsTheFormsOfTheListingsWriter) {
    // The four optional members left out, as the writer leaves them when absent.
    const auto bare = ModelListing::parse(R"({"status":"ok","models":["gpt-5","o3"]})");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(bare->models, (std::vector<std::string>{"gpt-5", "o3"}));
    EXPECT_TRUE(bare->effort_levels.empty() && bare->display_names.empty() &&
                bare->contexts.empty());
    EXPECT_FALSE(bare->quota);

    // Given as null, they read as absent.
    const auto nulls = ModelListing::parse(
        R"({"status":"key-rejected","models":null,"effortLevels":null,"quota":null,"displayNames":null,"contexts":null})");
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_EQ(nulls->status, "key-rejected");
    EXPECT_TRUE(nulls->models.empty());
    EXPECT_FALSE(nulls->quota);

    const auto quota = ModelListing::parse(
        R"({"status":"ok","models":[],"quota":{"requests":{"used":1,"limit":10},"tokens":{"used":5,"limit":4294967296}}})");
    ASSERT_TRUE(quota) << quota.error().message;
    ASSERT_TRUE(quota->quota);
    // 4294967296 is 2^32, one more than an unsigned 32-bit count can hold, so quota figures need a
    // 64-bit type. The context size refused below, 2147483648, is 2^31, one above the signed
    // 32-bit maximum.
    EXPECT_EQ(quota->quota->tokens, (tov::QuotaLimit{5, 4294967296}));

    // A context window is a 32-bit count.
    EXPECT_FALSE(ModelListing::parse(R"({"status":"ok","contexts":{"a":2147483648}})"));
}

// Exit code 1 does not by itself make a run fail: if the output parses, its status explains the
// outcome to the caller. The trailing newline after the JSON is accepted.
TEST(ListModels, ExitCodeOneWithAListingIsTheListing) {
    FakeAgent agent(models_run(R"({"status":"key-rejected"})"
                               "\n",
                               1));
    const auto listing = list(agent);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->status, "key-rejected");
    EXPECT_TRUE(listing->models.empty());
}

TEST(ListModels, OtherExitCodesAndUnreadableOutputAreRefusals) {
    // Exit code 2 refuses even a well-formed listing, and exit code 0 does not rescue blank,
    // non-JSON or repeated-member output. The four cases share one message, so the caller can't
    // tell them apart by it.
    for (const auto& [out, code] :
         std::vector<std::pair<std::string, int>>{{R"({"status":"ok","models":["a"]})", 2},
                                                  {"  \n", 0},
                                                  {"not json", 0},
                                                  {R"({"status":"ok","status":"ok"})", 0}}) {
        FakeAgent agent(models_run(out, code));
        const auto listing = list(agent);
        ASSERT_FALSE(listing) << out;
        EXPECT_EQ(listing.error().message, "The agent rejected the connection settings.");
    }
}

TEST(ListModels, KeyTravelsOnlyInTheVariableAndTheChildRunsInTheProgramFolder) {
    FakeAgent agent(models_run(R"({"status":"ok","models":["gpt-x"]})", 0));
    const auto listing = list(agent, key_options("openai", "sk-very-secret"));
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->models, std::vector<std::string>{"gpt-x"});
    const auto start = agent.log().start;
    const auto argv = start["argv"].get<std::vector<std::string>>();
    // The arguments carry the name of the environment variable, not the key itself, because
    // command lines can usually be read by other processes on the machine.
    EXPECT_EQ(argv, (std::vector<std::string>{"models", "--provider", "openai", "--api-key-env",
                                              "BRELK_TOV_MODEL_KEY"}));
    EXPECT_EQ(start["env"]["BRELK_TOV_MODEL_KEY"], "sk-very-secret");
    // The expected folder is canonicalised so that a build folder reached through a symbolic link
    // still compares equal to the resolved path.
    EXPECT_EQ(std::filesystem::path(start["cwd"].get<std::string>()),
              std::filesystem::canonical(std::filesystem::path(BRELK_FAKE_AGENT).parent_path()));
}

// The preset is checked before the launch, so the scripted "ok" listing is never reached.
TEST(ListModels, UnknownPresetStartsNothing) {
    FakeAgent agent(models_run(R"({"status":"ok"})", 0));
    const auto listing = list(agent, key_options("no-such-preset", "k"));
    ASSERT_FALSE(listing);
    EXPECT_TRUE(agent.log().start.is_null());
}

TEST(ListModels, AnAbandonedRunEndsItsChild) {
    // The child would answer after 30 s but the limit is 1.5 s, so the run is cancelled while the
    // child is still alive.
    FakeAgent agent(models_run(R"({"status":"ok"})", 0, 30000));
    IoThread io;
    const auto run =
        io.run(common::with_limit(acp::list_models(agent.launch(), AgentOptions::defaults(),
                                                   agent.environment({"PATH=/usr/bin:/bin"})),
                                  1500ms));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ErrorKind::TimedOut);
    const auto start = agent.log().start;
    ASSERT_TRUE(start.contains("pid"));
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH requires the child to
    // have been reaped as well as ended, since a zombie would still be found.
    EXPECT_EQ(::kill(start["pid"].get<int>(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Surrounding white space is trimmed, but the word is case-sensitive and needs exit code 0.
// Anything else is a successful answer of false, not an error.
TEST(SignIn, StatusIsTrueOnlyForExactlyTrue) {
    for (const auto& [out, code, expected] :
         std::vector<std::tuple<std::string, int, bool>>{{"true\n", 0, true},
                                                         {"  true  ", 0, true},
                                                         {"True", 0, false},
                                                         {"true", 1, false},
                                                         {"", 0, false}}) {
        FakeAgent agent(Json{{"runs", {{"login", {{"stdout", out}, {"exitCode", code}}}}}});
        const auto signed_in = sign_in(agent, "status");
        ASSERT_TRUE(signed_in) << signed_in.error().message;
        EXPECT_EQ(*signed_in, expected) << out;
        // The "status" operation is sent to the program as "login --active", so the fake agent's
        // script answers under "login".
        EXPECT_EQ(agent.log().start["argv"], (Json{"login", "--active"}));
    }
}

TEST(SignIn, LoginAndLogoutFollowTheExitCode) {
    FakeAgent ok(Json{{"runs", {{"logout", {{"exitCode", 0}}}}}});
    const auto out = sign_in(ok, "logout");
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out);
    // The output says "true" yet the exit code is 3: for login the exit code decides, unlike for
    // status, and a failure is an error instead of false.
    FakeAgent refused(Json{{"runs", {{"login", {{"exitCode", 3}, {"stdout", "true"}}}}}});
    const auto in = sign_in(refused, "login");
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message, "The ChatGPT sign-in operation did not complete.");
    EXPECT_EQ(refused.log().start["argv"], (Json{"login"}));
}

TEST(SignIn, UnknownOperationStartsNothing) {
    FakeAgent agent;
    const auto result = sign_in(agent, "switch");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Unknown sign-in operation.");
    EXPECT_TRUE(agent.log().start.is_null());
}

}  // namespace
}  // namespace brelk::sessions
