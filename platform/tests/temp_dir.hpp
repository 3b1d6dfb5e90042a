/*
 * Gives a test a uniquely named folder that lives as long as the object, which is why copying is
 * disabled.
 */
#pragma once

#include <filesystem>
#include <string>

#include "brelk/platform/random.hpp"

namespace brelk::platform::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
  public:
    TempDir() : path_(std::filesystem::temp_directory_path() / ("brelk-test-" + new_uuid_hex())) {
        std::filesystem::create_directory(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away the owner's rights to the folder, which would stop the
        // removal. The error_code forms keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace brelk::platform::testing
