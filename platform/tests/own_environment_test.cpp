/*
 * Checks that withdraw_variables removes the chosen variables and returns them with their values,
 * and that forbid_inspection turns dumping off. The block behind /proc/self/environ is laid down
 * at exec, so a later setenv does not show there; one test therefore starts this same executable
 * again with a secret in its initial environment, and the child test does the checking.
 */
#include "brelk/platform/own_environment.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "brelk/platform/executable.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::platform {
namespace {

constexpr const char* kChildFlag = "BRELK_OWN_ENVIRONMENT_CHILD";

// Entries are separated by NUL bytes, which std::string keeps, so find searches the whole block.
// Opening the file anew on each call shows the memory as it is at that moment.
std::string own_environ_file() {
    std::ifstream in("/proc/self/environ");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(OwnEnvironment, WithdrawnVariablesLeaveTheEnvironment) {
    ASSERT_EQ(::setenv("BRELK_TEST_WITHDRAWN", "value-1", 1), 0);
    ASSERT_EQ(::setenv("BRELK_TEST_KEPT", "value-2", 1), 0);
    const auto withdrawn =
        withdraw_variables([](std::string_view name) { return name == "BRELK_TEST_WITHDRAWN"; });
    EXPECT_EQ(withdrawn, (VariableList{{"BRELK_TEST_WITHDRAWN", "value-1"}}));
    EXPECT_EQ(std::getenv("BRELK_TEST_WITHDRAWN"), nullptr);
    ASSERT_NE(std::getenv("BRELK_TEST_KEPT"), nullptr);
    EXPECT_STREQ(std::getenv("BRELK_TEST_KEPT"), "value-2");
    ::unsetenv("BRELK_TEST_KEPT");
}

// Runs in a child started by the test below, with the secret in its initial environment.
TEST(OwnEnvironmentChild, SecretLeavesProcEnvironAndDumpingStops) {
    if (std::getenv(kChildFlag) == nullptr)
        GTEST_SKIP() << "runs only as the child of the test below";
    // Proves that the secret was visible beforehand; without this the later absence would mean
    // nothing.
    ASSERT_NE(own_environ_file().find("BRELK_TEST_SECRET=s3cr3t-value"), std::string::npos);
    const auto withdrawn =
        withdraw_variables([](std::string_view name) { return name == "BRELK_TEST_SECRET"; });
    EXPECT_EQ(withdrawn, (VariableList{{"BRELK_TEST_SECRET", "s3cr3t-value"}}));
    EXPECT_EQ(std::getenv("BRELK_TEST_SECRET"), nullptr);
    const std::string after = own_environ_file();
    // The search is for the value, not the name, because the bytes of the secret itself must be
    // gone.
    EXPECT_EQ(after.find("s3cr3t"), std::string::npos);
    EXPECT_NE(after.find(kChildFlag), std::string::npos);  // the rest stays
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    // This comes last: with dumping off, the files under /proc/self belong to root, and an
    // ordinary user could no longer read environ.
    ASSERT_TRUE(forbid_inspection());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
}

TEST(OwnEnvironment, InitialBlockIsWipedAndInspectionForbidden) {
    const auto self = executable_path();
    ASSERT_TRUE(self);
    SpawnOptions options;
    options.program = self->string();
    // The filter keeps the child from running this test again, which would start children without
    // end.
    options.arguments = {"--gtest_filter=OwnEnvironmentChild.*", "--gtest_brief=1"};
    options.environment = {std::string(kChildFlag) + "=1", "BRELK_TEST_SECRET=s3cr3t-value"};
    auto run = run_process(options, "");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
    // A skipped test also exits with 0, so the output has to show that the child really ran its
    // checks.
    EXPECT_EQ(run->out.find("SKIPPED"), std::string::npos) << run->out;
}

}  // namespace
}  // namespace brelk::platform
