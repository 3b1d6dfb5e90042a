#pragma once

// Real git in the host's tests: runs with a fixed identity and without the user's or the
// system's configuration.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "brelk/platform/process.hpp"

namespace brelk::host::testing {

// Runs git in `folder`; exit code -1 when it could not start.
inline platform::CompletedProcess git_in(const std::filesystem::path& folder,
                                         std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = "/usr/bin/git";
    options.arguments = std::move(args);
    options.environment = {"PATH=/usr/bin:/bin",
                           "HOME=" + folder.string(),
                           "GIT_CONFIG_NOSYSTEM=1",
                           "GIT_AUTHOR_NAME=Ada",
                           "GIT_AUTHOR_EMAIL=ada@example.com",
                           "GIT_COMMITTER_NAME=Ada",
                           "GIT_COMMITTER_EMAIL=ada@example.com"};
    options.working_directory = folder.string();
    auto done = platform::run_process(std::move(options), {}, std::chrono::seconds(30));
    if (!done) {
        platform::CompletedProcess failed;
        failed.exit_code = -1;
        failed.err = "git did not start";
        return failed;
    }
    return std::move(*done);
}

}  // namespace brelk::host::testing
