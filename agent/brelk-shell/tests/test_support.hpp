#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "brelk/test_support/processes.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::shell::testing {

// A fresh folder for one test ("brelk-shell-XXXXXX"), removed with everything in it.
class TempDir : public test_support::TempDir {
  public:
    TempDir() : test_support::TempDir("brelk-shell") {}
};

using test_support::process_gone;
using test_support::wait_gone;

inline std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace brelk::shell::testing
