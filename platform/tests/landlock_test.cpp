#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "brelk/platform/landlock.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

TEST(Landlock, WritesOnlyBelowAllowedFolders) {
    if (auto abi = landlock_abi_version(); !abi) GTEST_SKIP() << "kernel without Landlock: " << abi.error().message();
    const test_support::TempDir tmp("brelk-landlock");
    const fs::path root = tmp.path();
    fs::create_directories(root / "allowed");
    fs::create_directories(root / "denied");
    auto ruleset = LandlockRuleset::write_guard({(root / "allowed").string()}, {"/dev/null"});
    ASSERT_TRUE(ruleset) << ruleset.error().message();

    SpawnOptions options;
    options.program = "/bin/bash";
    options.arguments = {"--noprofile", "--norc", "-c",
                         "echo in > allowed/file && echo ok; echo out > denied/file || echo refused; "
                         "echo null > /dev/null && echo null-ok; cat denied/../allowed/file"};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.working_directory = root.string();
    options.landlock_ruleset = ruleset->fd();
    auto result = run_process(options, "");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->out, "ok\nrefused\nnull-ok\nin\n");
    EXPECT_TRUE(fs::exists(root / "allowed" / "file"));
    EXPECT_FALSE(fs::exists(root / "denied" / "file"));
}

}  // namespace
}  // namespace brelk::platform
