#pragma once

// Real repositories in temp folders for the Git service's tests: git runs with a
// fixed author, committer and dates and without the user's configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brelk/platform/process.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::git::testing {

inline std::vector<std::string> fixed_git_environment(const std::string& home) {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home,
            "GIT_CONFIG_NOSYSTEM=1",
            "GIT_AUTHOR_NAME=Ada",
            "GIT_AUTHOR_EMAIL=ada@example.com",
            "GIT_COMMITTER_NAME=Ada",
            "GIT_COMMITTER_EMAIL=ada@example.com",
            "GIT_AUTHOR_DATE=2026-01-02T03:04:05+00:00",
            "GIT_COMMITTER_DATE=2026-01-02T03:04:05+00:00",
            "LANG=C"};
}

// Runs git in `folder` with the fixed environment; fails the test on a non-zero exit.
inline std::string run(const std::filesystem::path& folder, std::vector<std::string> args,
                       bool must_succeed = true) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    options.environment = fixed_git_environment(folder.string());
    options.working_directory = folder.string();
    auto done = platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    EXPECT_TRUE(done.has_value());
    if (!done) return {};
    if (must_succeed) {
        EXPECT_EQ(done->exit_code, 0) << done->err;
    }
    return done->out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    test_support::write_text(path, bytes);
}

// A repository with one commit on "main" holding README.md.
inline std::filesystem::path make_repo(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    run(folder, {"init", "-q", "-b", "main"});
    write_file(folder / "README.md", "hello\n");
    run(folder, {"add", "README.md"});
    run(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

inline void write_script(const std::filesystem::path& path, std::string_view body) {
    test_support::write_text(path, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A `git` in `bin` that appends its arguments (one line per run) to `log` and then
// runs the real git; the environment puts it first on PATH.
inline std::vector<std::string> logging_git_environment(const std::filesystem::path& home,
                                                        const std::filesystem::path& bin,
                                                        const std::filesystem::path& log) {
    std::filesystem::create_directories(bin);
    write_script(bin / "git", "echo \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    auto environment = fixed_git_environment(home.string());
    environment[0] = "PATH=" + bin.string() + ":/usr/bin:/bin";
    return environment;
}

// The logged runs whose arguments contain `word`.
inline std::size_t count_runs(const std::filesystem::path& log, std::string_view word) {
    std::size_t count = 0;
    if (!std::filesystem::exists(log)) return 0;
    std::string_view rest;
    const auto content = test_support::read_text(log);
    rest = content;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        if (rest.substr(0, nl).find(word) != std::string_view::npos) ++count;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return count;
}

// Commits every change in `folder` with `message`.
inline void commit_all(const std::filesystem::path& folder, const std::string& message) {
    run(folder, {"add", "-A"});
    run(folder, {"commit", "-q", "-m", message});
}

}  // namespace brelk::git::testing
