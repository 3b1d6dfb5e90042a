#pragma once

// The file of a secret store: a map of names to secret texts, written as one
// JSON object and sealed for the current user as one blob. Each call reads or
// replaces the whole file; callers serialize their own read-change-write.
//
//     SecretFile file(path, platform::DataProtector::for_current_user());
//     auto secrets = file.load();                 // empty for a missing or empty file
//     if (secrets) { secrets->erase(name); file.save(*secrets); }
//
// Error texts name the file, never a secret: "could not read secret store: <path>",
// "secret store is corrupt or was encrypted under a different user/machine: <path>",
// "could not write secret store: <path>", "could not encrypt secret store: <path>".

#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "brelk/platform/protected_store.hpp"
#include "brelk/secrets/credential_store.hpp"

namespace brelk::secrets {

// Secrets by name; names compare exactly.
using SecretMap = std::map<std::string, std::string>;

class SecretFile {
  public:
    SecretFile(std::filesystem::path path,
               platform::ProtectResult<platform::DataProtector> protector);

    const std::filesystem::path& path() const noexcept { return path_; }

    // The map; a missing or empty file, or JSON null, gives an empty one.
    SecretResult<SecretMap> load() const;
    // Replaces the file (0600, written whole, never half).
    SecretResult<void> save(const SecretMap& secrets) const;

  private:
    std::unexpected<SecretStoreError> error(std::string prefix, std::optional<std::string> source,
                                            SecretStoreErrorKind kind) const;
    std::unexpected<SecretStoreError> corrupt(std::optional<std::string> source) const;
    static void wipe_json(nlohmann::json& doc);

    std::filesystem::path path_;
    std::string path_text_;
    platform::ProtectResult<platform::DataProtector> protector_;
};

}  // namespace brelk::secrets
