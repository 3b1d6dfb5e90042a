#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::platform {

// Bound into every sealed blob as associated data. The same in every program
// of the system, so a file sealed by one can be opened by another of the same
// user. It is not key material.
inline constexpr std::string_view protection_label = "brelk-secret-store-1";
static_assert(protection_label.size() == 20);

// Name of the per-user key file inside the key folder.
inline constexpr std::string_view protection_key_file = "protection.key";

enum class ProtectErrorKind {
    Unavailable,  // no per-user key folder, or the folder or key file is unsafe
    Io,           // a file could not be read or written
    Corrupt,      // damaged, too large, or sealed under another key
    Protection,   // sealing failed
};

// What went wrong. The message is a system text or a path; it never holds
// secret material.
struct ProtectError {
    ProtectErrorKind kind = ProtectErrorKind::Io;
    std::string message;
};

template <class T>
using ProtectResult = std::expected<T, ProtectError>;

// Overwrites the characters with zero bytes and empties the string.
void wipe(std::string& text) noexcept;

// Secret text owned by one holder and wiped when released.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string text) noexcept : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    std::string_view view() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }

  private:
    std::string text_;
};

// The per-user key folder: $XDG_DATA_HOME/brelk when that variable holds an
// absolute path, else $HOME/.local/share/brelk. Unavailable when neither gives one.
ProtectResult<std::filesystem::path> default_key_folder();

// Seals and opens data for the current user with AES-256-GCM under a random
// 32-byte key kept in a 0600 file of a private (0700, owned, not a link) folder.
// The key is read afresh for each call and wiped after use.
class DataProtector {
  public:
    explicit DataProtector(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

    // The protector over default_key_folder().
    static ProtectResult<DataProtector> for_current_user();

    const std::filesystem::path& key_folder() const noexcept { return key_folder_; }

    // Seals the text under a fresh random nonce. Makes the key folder and the
    // key on first use.
    ProtectResult<std::string> protect(std::string_view plain) const;

    // Opens a sealed blob. A blob that is malformed or fails authentication,
    // including one sealed under another user's key, is Corrupt.
    ProtectResult<SecretText> unprotect(std::string_view blob) const;

  private:
    std::filesystem::path key_folder_;
};

// One file holding one sealed blob.
class ProtectedFile {
  public:
    ProtectedFile(DataProtector protector, std::filesystem::path path)
        : protector_(std::move(protector)), path_(std::move(path)) {}

    const std::filesystem::path& path() const noexcept { return path_; }

    // The opened text; nothing when the file is missing or empty.
    ProtectResult<std::optional<SecretText>> read() const;

    // Seals the text and replaces the file atomically: a sibling temporary file
    // "<path>.<uuid>.tmp" (0600) is written, flushed to disk and renamed over
    // the file. Missing parent folders are made private (0700). On failure the
    // previous file stays as it was and the temporary file is removed.
    ProtectResult<void> write(std::string_view plain) const;

  private:
    DataProtector protector_;
    std::filesystem::path path_;
};

}  // namespace brelk::platform
