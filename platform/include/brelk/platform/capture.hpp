#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brelk::platform {

// A short-lived helper program whose standard output is wanted whole: standard input
// and standard error go to /dev/null, the child gets its own process group and dies
// with its parent, and the whole group is killed when the time limit passes.
struct CaptureRequest {
    std::vector<std::string> argv;          // argv[0] is looked up on PATH unless it holds a "/"
    std::filesystem::path cwd;
    std::chrono::milliseconds time_limit{3000};  // covers reading and waiting together
};

struct CaptureResult {
    int exit_code = -1;       // -1 when the program ended by a signal
    std::string stdout_bytes;
};

// Nothing when the program could not be started or ran past its time limit.
std::optional<CaptureResult> run_and_capture(const CaptureRequest& request);

}  // namespace brelk::platform
