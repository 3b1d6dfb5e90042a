#pragma once

// The desktop's view of the user's secret store: secrets.dat, a map of names to
// secret texts sealed for the current user (the store the host keeps its
// provider keys in). The desktop forgets entries when the user resets its state.
//
//     auto store = PlatformSecretStore::Create();
//     if (auto removed = store->Delete("tov-connection-" + id); !removed)
//     show(removed.error().Message);
//
// Errors name the file, never a secret: "could not read secret store: <path>",
// "secret store is corrupt or was encrypted under a different user/machine:
// <path>", "could not write secret store: <path>". The file is replaced whole
// (0600, flushed, renamed), so it is never half written. Calls on one store are
// serialized; other stores and processes are not coordinated (the last writer wins).

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/platform/protected_store.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop {

struct SecretStoreException {
    std::string Path;
    std::string Message;               // one of the three texts above
    std::optional<std::string> Cause;  // the system's or parser's text

    friend bool operator==(const SecretStoreException&, const SecretStoreException&) = default;
};

template <class T>
using SecretStoreResult = std::expected<T, SecretStoreException>;

// Names compare exactly.
using SecretMap = std::map<std::string, std::string>;

class IPlatformSecretStore {
  public:
    virtual ~IPlatformSecretStore() = default;
    // Every secret; a missing or empty file is an empty map.
    virtual SecretStoreResult<SecretMap> Load() = 0;
    // Replaces the file with the map.
    virtual SecretStoreResult<void> Save(const SecretMap& secrets) = 0;
    // Whether the name existed; the file is rewritten only when it did.
    virtual SecretStoreResult<bool> Delete(std::string_view name) = 0;
};

struct PlatformSecretStore {
    // The user's store: $XDG_DATA_HOME/Brelk/secrets.dat, else
    // ~/.local/share/Brelk/secrets.dat. Touches no file.
    static std::shared_ptr<IPlatformSecretStore> Create(
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment);
    // The store of a given file, sealed by the given protector (the current user's
    // when none).
    static std::shared_ptr<IPlatformSecretStore> Open(
        std::filesystem::path file,
        std::optional<platform::DataProtector> protector = std::nullopt);
};

}  // namespace brelk::desktop
