#pragma once

#include <filesystem>
#include <string_view>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop::services_test {

// Writes the file, making its folders first.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    test_support::write_text(path, text);
}

}  // namespace brelk::desktop::services_test
