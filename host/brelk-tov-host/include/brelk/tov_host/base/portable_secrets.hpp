#pragma once

// The portable edition's secrets: one entry "tov-portable" of the secret store at
// "<folder>/secrets.dat", holding the JSON object of every portable secret (name to
// text). An older plain "<folder>/secrets.json" of the same object is moved into the
// sealed file on the first load and deleted; it is never written.
//
//     auto secrets = base::portable_secrets_dir(data);       // once per run
//     auto map = base::load_portable_secrets(secrets);       // Corrupt: set the file aside
//     base::save_portable_secrets(secrets, R"({"slot":"key"})");

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/secret_store.hpp"

namespace brelk::host::base {

inline constexpr std::string_view portable_secret_entry = "tov-portable";

using SecretMap = std::map<std::string, std::string>;

// The portable store of one folder with the entry its secrets live under.
struct PortableSecrets {
    std::filesystem::path folder;
    std::shared_ptr<const tov::PlatformSecretStore> store;
    std::string entry{portable_secret_entry};
};

// "<folder>/secrets.dat".
std::filesystem::path secrets_dat_path(const std::filesystem::path& folder);
// "<folder>/secrets.json".
std::filesystem::path legacy_secrets_json_path(const std::filesystem::path& folder);

// The store at secrets_dat_path(folder), sealed with the current user's key (or the
// given protector). Touches no file; the caller keeps it for the run.
PortableSecrets portable_secrets_dir(const std::filesystem::path& folder);
PortableSecrets portable_secrets_dir(const std::filesystem::path& folder,
                                     platform::DataProtector protector);

// The map. A readable legacy secrets.json is the map (a text that is not a JSON object
// gives an empty one; members that are not texts are skipped) and is migrated: sealed
// into the store and deleted once that worked; when sealing fails it stays, except that
// an unreadable secrets.dat is reported (Corrupt) so that the caller can set it aside
// and load again. Otherwise the entry of the store: none gives an empty map; an entry
// that is not such an object is Corrupt; the store's own errors are passed on.
tov::SecretResult<SecretMap> load_portable_secrets(const PortableSecrets& secrets);

// Seals the text as the entry; then deletes a legacy secrets.json (errors ignored).
tov::SecretResult<void> save_portable_secrets(const PortableSecrets& secrets,
                                              std::string_view text);

// The compact JSON object of the map.
std::string serialize_secret_map(const SecretMap& map);

}  // namespace brelk::host::base
