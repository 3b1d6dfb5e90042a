/*
 * Loads and saves a map of named secrets as one JSON text, kept as a single entry of a platform
 * secret store. An older plain file, secrets.json, takes precedence on loading while it exists:
 * its content is moved into the store, and the file is removed once the store has accepted it.
 * Intermediate copies of the secret text are wiped or held in SecretText along the way.
 */
#include "brelk/tov_host/base/portable_secrets.hpp"

#include <nlohmann/json.hpp>

#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/protected_store.hpp"

namespace brelk::host::base {
namespace {

namespace fs = std::filesystem;

// get_ref reaches the string inside the document, so the wipe hits the stored characters
// themselves and not a copy of them.
void wipe_strings(nlohmann::json& doc) {
    if (!doc.is_object()) return;
    for (auto& [name, value] : doc.items())
        if (value.is_string()) platform::wipe(value.get_ref<std::string&>());
}

// The object's text members; nothing when the text is not a JSON object.
std::optional<SecretMap> parse_secret_map(std::string_view text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    SecretMap map;
    for (auto& [name, value] : doc.items())
        if (value.is_string()) map.emplace(name, value.get<std::string>());
    wipe_strings(doc);
    return map;
}

// The legacy file's text when it is a regular file (not a link) that can be read.
std::optional<platform::SecretText> read_legacy(const fs::path& file) {
    std::error_code ec;
    // symlink_status describes the link itself, so a link at this name is refused even when it
    // leads to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    auto text = platform::read_file(file);
    if (!text) return std::nullopt;
    return platform::SecretText(std::move(*text));
}

}  // namespace

fs::path secrets_dat_path(const fs::path& folder) { return folder / "secrets.dat"; }

fs::path legacy_secrets_json_path(const fs::path& folder) { return folder / "secrets.json"; }

PortableSecrets portable_secrets_dir(const fs::path& folder) {
    return PortableSecrets{folder, tov::PlatformSecretStore::open(secrets_dat_path(folder))};
}

PortableSecrets portable_secrets_dir(const fs::path& folder, platform::DataProtector protector) {
    return PortableSecrets{
        folder, tov::PlatformSecretStore::open(secrets_dat_path(folder), std::move(protector))};
}

// The document holds a second copy of the values, which is wiped before returning; the returned
// text is the caller's to protect. Bytes that are not valid UTF-8 are replaced instead of making
// dump throw.
std::string serialize_secret_map(const SecretMap& map) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [name, value] : map) doc[name] = value;
    std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    wipe_strings(doc);
    return text;
}

tov::SecretResult<SecretMap> load_portable_secrets(const PortableSecrets& secrets) {
    if (auto legacy = read_legacy(legacy_secrets_json_path(secrets.folder))) {
        SecretMap map = parse_secret_map(legacy->view()).value_or(SecretMap{});
        const platform::SecretText text(serialize_secret_map(map));
        // Only a corrupt store stops the load. After any other failure to save, the secrets just
        // read are still returned and the old file stays, so the next load tries the move again.
        if (auto saved = save_portable_secrets(secrets, text.view());
            !saved && saved.error().kind == tov::SecretErrorKind::Corrupt) {
            return std::unexpected(saved.error());
        }
        return map;
    }
    auto entry = secrets.store->get(secrets.entry);
    if (!entry) return std::unexpected(entry.error());
    // No entry yet means a first use and gives an empty map. An entry that exists but is not a
    // JSON object is reported as corrupt below.
    if (!entry->has_value()) return SecretMap{};
    const platform::SecretText text(std::move(**entry));
    auto map = parse_secret_map(text.view());
    if (!map) {
        const std::string file = secrets.store->path().value_or(fs::path()).string();
        return std::unexpected(tov::SecretError{
            tov::SecretErrorKind::Corrupt,
            "secret store is corrupt or was encrypted under a different user/machine: " + file,
            "the portable entry is not a JSON object"});
    }
    return std::move(*map);
}

tov::SecretResult<void> save_portable_secrets(const PortableSecrets& secrets,
                                              std::string_view text) {
    // The store is written before the old file is removed, so a failed write leaves the plain file
    // as the remaining copy. A failed removal is ignored; the next load then reads that file
    // again.
    if (auto ok = secrets.store->set(secrets.entry, text); !ok) return ok;
    std::error_code ec;
    fs::remove(legacy_secrets_json_path(secrets.folder), ec);
    return {};
}

}  // namespace brelk::host::base
