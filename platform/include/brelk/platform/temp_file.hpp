#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// A private temporary file (0600, created new, close-on-exec) that is removed when the
// object is destroyed.
class TempFile {
  public:
    static Result<TempFile> create_new(const std::filesystem::path& path);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    ~TempFile();

    Status write_all(std::string_view bytes);
    // Reads the whole file from its start.
    Result<std::string> read_all() const;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void reset();

    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace brelk::platform
