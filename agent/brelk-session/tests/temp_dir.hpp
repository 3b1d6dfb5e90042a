#pragma once

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace brelk::session::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brelk-session-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        // The real path, so tests never start from a link such as /tmp on some systems.
        path_ = std::filesystem::canonical(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace brelk::session::testing
