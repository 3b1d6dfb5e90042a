#pragma once

// The host's store of secrets: named texts sealed for the current user in one file
// (secrets.dat), the same file format and texts as the agent's credential store, so
// every program of the user can open what another wrote.
//
//     auto store = PlatformSecretStore::create();           // $XDG_DATA_HOME/Brelk/secrets.dat
//     if (auto ok = store->set(secret_name_for_connection(id), key); !ok) show(ok.error().message);
//
// Every call reads (and every change rewrites) the whole file under the store's lock;
// nothing is kept between calls. Error texts name the file, never a secret.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/protected_store.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::secrets {
class CredentialStore;
}

namespace brelk::tov {

enum class SecretErrorKind {
    ReadWrite,    // the file could not be read or written
    Corrupt,      // damaged, or sealed for another user or key
    InvalidName,  // a blank secret name
    Encoding,     // the map could not be serialized or sealed
    Unavailable,  // no per-user location for the store
};

struct SecretError {
    SecretErrorKind kind = SecretErrorKind::ReadWrite;
    std::string message;                // the text shown: a fixed sentence and the file
    std::optional<std::string> detail;  // the system's, sealing or parser text

    friend bool operator==(const SecretError&, const SecretError&) = default;
};

template <class T>
using SecretResult = std::expected<T, SecretError>;

// "tov-connection-" followed by the connection's identifier.
inline constexpr std::string_view connection_secret_prefix = "tov-connection-";
std::string secret_name_for_connection(std::string_view id);

// The default store file: "$XDG_DATA_HOME/Brelk/secrets.dat" when that variable holds an
// absolute path, else "$HOME/.local/share/Brelk/secrets.dat"; nothing when neither does.
std::optional<std::filesystem::path> default_secret_store_path(
    const local::EnvironmentLookup& environment = local::process_environment);

class PlatformSecretStore {
  public:
    // The store at default_secret_store_path(); without one every operation fails
    // with "no OS secret store available on this platform". Touches no file.
    static std::shared_ptr<PlatformSecretStore> create(
        const local::EnvironmentLookup& environment = local::process_environment);
    // The store of an explicit file, sealed with the current user's key.
    static std::shared_ptr<PlatformSecretStore> open(std::filesystem::path file);
    // The same, sealed by the given protector.
    static std::shared_ptr<PlatformSecretStore> open(std::filesystem::path file,
                                                     platform::DataProtector protector);

    // The file; nothing for the unavailable store.
    const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

    SecretResult<std::optional<std::string>> get(std::string_view name) const;
    // Stores or replaces the value. A name that is blank after trimming is refused
    // before the file is touched; otherwise the name is kept as given.
    SecretResult<void> set(std::string_view name, std::string_view value) const;
    // Whether the entry existed; the file is rewritten only when it did.
    SecretResult<bool> remove(std::string_view name) const;
    // Every name in ascending byte order.
    SecretResult<std::vector<std::string>> list_names() const;

    // Made only by create and open.
    class Key {
        friend class PlatformSecretStore;
        Key() = default;
    };
    PlatformSecretStore(Key, std::optional<std::filesystem::path> path,
                        std::shared_ptr<secrets::CredentialStore> store)
        : path_(std::move(path)), store_(std::move(store)) {}

  private:
    std::optional<std::filesystem::path> path_;
    std::shared_ptr<secrets::CredentialStore> store_;  // null when unavailable
};

}  // namespace brelk::tov
