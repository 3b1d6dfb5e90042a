#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/protected_store.hpp"

namespace brelk::secrets {

enum class SecretStoreErrorKind { Corrupt, Io, InvalidName, Protection };

// A failure of the secret store. Texts name the file, never a secret.
struct SecretStoreError {
    std::string path;                   // the store file
    std::string message;                // the text shown to the user
    std::optional<std::string> source;  // the underlying system, JSON or size-limit text
    SecretStoreErrorKind kind = SecretStoreErrorKind::Io;
};

template <class T>
using SecretResult = std::expected<T, SecretStoreError>;

// Named text secrets kept in one file sealed for the current user. Every call
// reads the file afresh, so several stores and processes see each other's writes.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    virtual SecretResult<std::optional<std::string>> get(std::string_view name) = 0;
    virtual SecretResult<void> set(std::string_view name, std::string_view value) = 0;
    // Whether the secret existed. The file is rewritten only when it did.
    virtual SecretResult<bool> remove(std::string_view name) = 0;
    // All names in ascending byte order.
    virtual SecretResult<std::vector<std::string>> list() = 0;

    // A store over the file, sealed with the current user's key. Touches no file.
    static std::shared_ptr<CredentialStore> open(std::filesystem::path path);
    // A store over the file, sealed by the given protector. Touches no file.
    static std::shared_ptr<CredentialStore> open(std::filesystem::path path,
                                                 platform::DataProtector protector);
};

}  // namespace brelk::secrets
