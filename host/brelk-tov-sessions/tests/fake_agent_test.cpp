// The scripted fake agent's one-shot runs, which the model-listing and sign-in code
// of the host drives.
#include <gtest/gtest.h>

#include "brelk/platform/process.hpp"
#include "link_test_support.hpp"

namespace brelk::sessions {
namespace {

using testing::FakeAgent;
using testing::Json;

platform::CompletedProcess run_fake(const FakeAgent& agent, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = BRELK_FAKE_AGENT;
    options.arguments = std::move(args);
    options.environment = agent.environment();
    auto done = platform::run_process(options, "", std::chrono::seconds(20));
    EXPECT_TRUE(done.has_value());
    return done.value_or(platform::CompletedProcess{});
}

TEST(FakeAgent, PlaysScriptedOneShotRuns) {
    FakeAgent agent(Json{
        {"runs",
         {{"models", {{"stdout", "{\"status\":\"ok\",\"models\":[\"m\"]}\n"}, {"exitCode", 0}}},
          {"login", {{"stderr", "Sign-in failed.\n"}, {"exitCode", 2}}}}}});
    const auto models = run_fake(agent, {"models", "--provider", "ollama"});
    EXPECT_EQ(models.out, "{\"status\":\"ok\",\"models\":[\"m\"]}\n");
    EXPECT_EQ(models.exit_code, 0);
    EXPECT_EQ(agent.log().start["argv"], Json({"models", "--provider", "ollama"}));

    const auto login = run_fake(agent, {"login", "--status"});
    EXPECT_EQ(login.err, "Sign-in failed.\n");
    EXPECT_EQ(login.exit_code, 2);

    // An unscripted run serves standard input, which ends at once here.
    const auto logout = run_fake(agent, {"logout"});
    EXPECT_EQ(logout.out, "");
    EXPECT_EQ(logout.exit_code, 0);
}

}  // namespace
}  // namespace brelk::sessions
