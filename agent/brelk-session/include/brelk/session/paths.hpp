#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brelk/common/error.hpp"

namespace brelk::session {

// A file opened for reading; closes its descriptor when it goes out of scope.
class ReadFile {
  public:
    ReadFile() = default;
    explicit ReadFile(int fd) noexcept : fd_(fd) {}
    ReadFile(ReadFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ReadFile& operator=(ReadFile&& other) noexcept;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }

    // Reads from the current position to the end of the file.
    [[nodiscard]] Result<std::string> read_all();

  private:
    int fd_ = -1;
};

}  // namespace brelk::session

namespace brelk::session::paths {

// The refusal text of the plain-path checks, followed by the path as given.
inline constexpr std::string_view kNotPlainPrefix = "Not a verifiable plain inspection path: ";

// Makes a path absolute without touching the disk: joins a relative path to the
// current directory, drops "." and resolves ".." lexically (never above the root).
std::filesystem::path absolute_lexical(const std::filesystem::path& path);

// The text of a directory without trailing separators; a text made only of
// separators is kept as it is. Invalid UTF-8 becomes U+FFFD.
std::string dir_text(const std::filesystem::path& path);

// Whether two paths name the same directory, compared lexically and exactly.
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);

// Checks that a path is absolute, free of "..", and that no component is a link;
// every intermediate component must be a directory, and the last one a directory
// exactly when expect_dir is true. Returns the path unchanged on success.
Result<std::filesystem::path> verify_plain_path(const std::filesystem::path& path, bool expect_dir);

// Opens a file for reading after the plain-path check, walking the components
// without following links, and re-checks the open descriptor.
Result<ReadFile> open_plain_file(const std::filesystem::path& path);

// The user's home folder: $HOME as a path; none when it is unset or empty.
std::optional<std::filesystem::path> home_dir();

}  // namespace brelk::session::paths
