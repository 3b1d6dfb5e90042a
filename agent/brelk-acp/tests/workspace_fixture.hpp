#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::acp::testing {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

inline void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline void git_init(const fs::path& dir) {
    ASSERT_EQ(run("git init -q '" + dir.string() + "' >/dev/null 2>&1"), 0);
}

}  // namespace brelk::acp::testing
