#pragma once

#include <filesystem>
#include <string>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::session::testing {

// A fresh folder for one test ("brelk-session-XXXXXX", its real path), removed with
// everything in it.
class TempDir : public test_support::TempDir {
  public:
    TempDir() : test_support::TempDir("brelk-session") {}
};

// The whole file as bytes, and its replacement.
inline std::string slurp(const std::filesystem::path& p) { return test_support::read_text(p); }
inline void spit(const std::filesystem::path& p, const std::string& text) {
    test_support::write_text(p, text);
}

}  // namespace brelk::session::testing
