#pragma once

// Pieces of the benchmarks that run brelk-code as a real program: where this build's
// program is, which programs to measure side by side, a folder removed at exit, and
// the median of a series.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelk::bench {

// The brelk-code program of this build tree.
inline std::string code_program() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "agent" / "brelk-code" / "brelk-code").string();
}

// A program to measure and the prefix of its counters.
struct Program {
    std::string prefix;
    std::string path;
};

// This build's program (or the one BRELK_BENCH_CODE names, so that two builds can be
// listed in either order), and another build's when BRELK_BENCH_BASELINE_CODE names one
// (its counters start with "base_"): both are measured in the same run, taking turns.
inline std::vector<Program> programs() {
    const char* chosen = std::getenv("BRELK_BENCH_CODE");
    std::vector<Program> out{
        {"", chosen != nullptr && *chosen != '\0' ? std::string(chosen) : code_program()}};
    if (const char* baseline = std::getenv("BRELK_BENCH_BASELINE_CODE");
        baseline != nullptr && *baseline != '\0')
        out.push_back({"base_", baseline});
    return out;
}

// A fresh private folder, removed with everything in it.
struct TempDir {
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brelk-bench-run-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = std::filesystem::canonical(pattern);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace brelk::bench
