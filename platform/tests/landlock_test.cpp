/*
 * Runs bash scripts under a ruleset from LandlockRuleset::write_guard and reads from their output
 * what the kernel allowed. The ruleset's descriptor goes to the child through SpawnOptions, and
 * the scripts print one word for success and another for refusal, so a single string comparison
 * covers the steps in order. Both tests skip when the kernel reports no Landlock version.
 */
#include "brelk/platform/landlock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

TEST(Landlock, WritesOnlyBelowAllowedFolders) {
    if (auto abi = landlock_abi_version(); !abi)
        GTEST_SKIP() << "kernel without Landlock: " << abi.error().message();
    const test_support::TempDir tmp("brelk-landlock");
    const fs::path root = tmp.path();
    fs::create_directories(root / "allowed");
    fs::create_directories(root / "denied");
    auto ruleset = LandlockRuleset::write_guard({(root / "allowed").string()}, {"/dev/null"});
    ASSERT_TRUE(ruleset) << ruleset.error().message();

    SpawnOptions options;
    options.program = "/bin/bash";
    // The paths are relative, so the script depends on the working directory set below. The last
    // step reads by way of the denied folder, which shows that the guard limits writing and leaves
    // reading alone.
    options.arguments = {
        "--noprofile", "--norc", "-c",
        "echo in > allowed/file && echo ok; echo out > denied/file || echo refused; "
        "echo null > /dev/null && echo null-ok; cat denied/../allowed/file"};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.working_directory = root.string();
    options.landlock_ruleset = ruleset->fd();
    auto result = run_process(options, "");
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->out, "ok\nrefused\nnull-ok\nin\n");
    EXPECT_TRUE(fs::exists(root / "allowed" / "file"));
    // The refusal must come before the file is created, so not even an empty file may remain.
    EXPECT_FALSE(fs::exists(root / "denied" / "file"));
}

// A pseudo-terminal pair owned by the test.
struct Pty {
    // The master must stay open while a child uses slave_path: once it is closed, the terminal is
    // hung up and the path can no longer be opened.
    PipeEnd master;
    PipeEnd slave;
    std::string slave_path;
};

std::optional<Pty> open_pty() {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    // openpty takes no close-on-exec flag, so both ends get it right afterwards.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return std::nullopt;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return Pty{PipeEnd(master), PipeEnd(slave), name};
}

TEST(Landlock, TerminalsCanBeNeitherWrittenNorControlled) {
    auto abi = landlock_abi_version();
    if (!abi) GTEST_SKIP() << "kernel without Landlock: " << abi.error().message();
    auto pty = open_pty();
    if (!pty) GTEST_SKIP() << "no pseudo-terminals here";
    const test_support::TempDir tmp("brelk-landlock-tty");
    auto ruleset = LandlockRuleset::write_guard({tmp.path().string()}, {"/dev/null"});
    ASSERT_TRUE(ruleset) << ruleset.error().message();

    // stty -F opens the terminal read-only and changes its mode with an ioctl.
    SpawnOptions options;
    options.program = "/bin/bash";
    // For /dev/null the script expects the error of a device that has no terminal modes. Seeing it
    // shows that the ioctl reached the device and was not stopped by the ruleset.
    options.arguments = {
        "--noprofile", "--norc", "-c",
        "echo typed > " + pty->slave_path +
            " 2>/dev/null && echo written || echo write-refused; "
            "stty -F " +
            pty->slave_path +
            " -echo 2>/dev/null && echo controlled || echo ioctl-refused; "
            "stty -F /dev/null 2>&1 | grep -q 'Inappropriate ioctl' && echo null-ioctl-ok"};
    options.environment = {"PATH=/usr/bin:/bin"};

    // The run without a ruleset is the baseline: it proves that this terminal can be written and
    // controlled, so a later refusal is due to Landlock.
    auto plain = run_process(options, "");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->out, "written\ncontrolled\nnull-ioctl-ok\n");

    options.landlock_ruleset = ruleset->fd();
    auto guarded = run_process(options, "");
    ASSERT_TRUE(guarded) << guarded.error().message();
    // Landlock can restrict device ioctls only from ABI 5 on. Below that, just the refused write
    // can be demanded, and it is the first 14 characters of the output, newline included.
    if (*abi >= 5) {
        EXPECT_EQ(guarded->out, "write-refused\nioctl-refused\nnull-ioctl-ok\n");
    } else {
        EXPECT_EQ(guarded->out.substr(0, 14), "write-refused\n");
    }
}

}  // namespace
}  // namespace brelk::platform
