/*
 * Converts between a map of secrets and one sealed JSON object. Loading unseals, parses and checks
 * the shape; saving serializes, seals and writes. Platform failures are translated into the
 * store's own kinds and texts, with the underlying text kept apart as the source. The JSON tree is
 * a further copy of the secrets, so its strings are wiped once they have been copied out.
 */
#include "brelk/secrets/secret_file.hpp"

#include <nlohmann/json.hpp>

namespace brelk::secrets {

using platform::ProtectErrorKind;

// The text is taken from path_, not from the parameter, which has been moved from by then. The
// protector may hold an error, so load and save each test it before use.
SecretFile::SecretFile(std::filesystem::path path,
                       platform::ProtectResult<platform::DataProtector> protector)
    : path_(std::move(path)), path_text_(path_.string()), protector_(std::move(protector)) {}

std::unexpected<SecretStoreError> SecretFile::error(std::string prefix,
                                                    std::optional<std::string> source,
                                                    SecretStoreErrorKind kind) const {
    // The path is appended directly, so each prefix has to end with its own ": ".
    return std::unexpected(
        SecretStoreError{path_text_, std::move(prefix) + path_text_, std::move(source), kind});
}

std::unexpected<SecretStoreError> SecretFile::corrupt(std::optional<std::string> source) const {
    return error("secret store is corrupt or was encrypted under a different user/machine: ",
                 std::move(source), SecretStoreErrorKind::Corrupt);
}

SecretResult<SecretMap> SecretFile::load() const {
    if (!protector_) {
        // Without a per-user key nothing sealed can be opened here; that is
        // not damage to the file.
        std::error_code ec;
        // A failed file_size returns the largest value, not 0, so it leads to the read error below
        // and does not pass for an empty store.
        if (!std::filesystem::exists(path_, ec) || std::filesystem::file_size(path_, ec) == 0)
            return SecretMap{};
        return error("could not read secret store: ", protector_.error().message,
                     SecretStoreErrorKind::Io);
    }
    const platform::ProtectedFile file(*protector_, path_);
    auto plain = file.read();
    if (!plain) {
        // Only Corrupt keeps its meaning. Key and protection trouble is reported as Io, because
        // the file itself may be intact.
        switch (plain.error().kind) {
            case ProtectErrorKind::Corrupt:
                return corrupt(plain.error().message);
            case ProtectErrorKind::Io:
            case ProtectErrorKind::Unavailable:
            case ProtectErrorKind::Protection:
                break;
        }
        return error("could not read secret store: ", plain.error().message,
                     SecretStoreErrorKind::Io);
    }
    if (!plain->has_value()) return SecretMap{};
    const std::string_view text = (*plain)->view();
    // With the last argument false, bad text yields a discarded value instead of an exception. The
    // text is a view into plain, which must stay alive until parsing ends.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return corrupt("invalid JSON");
    SecretMap secrets;
    // Tested before the object check, which null would fail.
    if (doc.is_null()) return secrets;
    if (!doc.is_object()) return corrupt("the secret store is not a JSON object");
    for (auto& [name, value] : doc.items()) {
        if (!value.is_string()) {
            // The other values may be real secrets, so the tree is wiped on this exit too. {"a":1}
            // ends here.
            wipe_json(doc);
            return corrupt("a secret value is not a text");
        }
        // Keys of a parsed object are unique, so emplace always inserts. The copy has to be made
        // before the wipe below.
        secrets.emplace(name, value.get<std::string>());
    }
    wipe_json(doc);
    return secrets;
}

void SecretFile::wipe_json(nlohmann::json& doc) {
    if (!doc.is_object()) return;
    // get_ref reaches the string inside the tree; get would return a copy and leave the original
    // in place. Names are not wiped.
    for (auto& [name, value] : doc.items())
        if (value.is_string()) platform::wipe(value.get_ref<std::string&>());
}

SecretResult<void> SecretFile::save(const SecretMap& secrets) const {
    std::string text;
    try {
        // Starting from an object makes an empty map serialize as {} and not as null.
        nlohmann::json doc = nlohmann::json::object();
        for (const auto& [name, value] : secrets) doc[name] = value;
        // dump throws on strings that are not valid UTF-8, and set does not check for that. Such a
        // name or value ends in the handler below, before the file is touched.
        text = doc.dump();
        wipe_json(doc);
    } catch (const nlohmann::json::exception& e) {
        return error("could not serialize secret store: ", std::string(e.what()),
                     SecretStoreErrorKind::Protection);
    }
    const platform::SecretText plain(std::move(text));
    if (!protector_)
        return error("could not encrypt secret store: ", protector_.error().message,
                     SecretStoreErrorKind::Protection);
    const platform::ProtectedFile file(*protector_, path_);
    auto written = file.write(plain.view());
    if (!written) {
        // Io means the sealed bytes could not be stored; any other kind means sealing itself
        // failed.
        if (written.error().kind == ProtectErrorKind::Io)
            return error("could not write secret store: ", written.error().message,
                         SecretStoreErrorKind::Io);
        return error("could not encrypt secret store: ", written.error().message,
                     SecretStoreErrorKind::Protection);
    }
    return {};
}

}  // namespace brelk::secrets
