#include "brelk/secrets/credential_store.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace brelk::secrets {
namespace {

using platform::ProtectErrorKind;
using Secrets = std::map<std::string, std::string>;

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True when the text holds only white space (or nothing). Bytes that are not
// valid UTF-8 count as content.
bool is_blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t n = 0;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else {
            return false;  // four-byte sequences hold no white space; invalid bytes are content
        }
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(text[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!is_white_space(c)) return false;
        i += n;
    }
    return true;
}

class FileCredentialStore final : public CredentialStore {
  public:
    FileCredentialStore(std::filesystem::path path,
                        platform::ProtectResult<platform::DataProtector> protector)
        : path_(std::move(path)), path_text_(path_.string()), protector_(std::move(protector)) {}

    SecretResult<std::optional<std::string>> get(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        if (!secrets) return std::unexpected(secrets.error());
        const auto it = secrets->find(std::string(name));
        if (it == secrets->end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    SecretResult<void> set(std::string_view name, std::string_view value) override {
        if (is_blank(name))
            return std::unexpected(SecretStoreError{path_text_, "secret name must be non-empty",
                                                    std::nullopt,
                                                    SecretStoreErrorKind::InvalidName});
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        if (!secrets) return std::unexpected(secrets.error());
        (*secrets)[std::string(name)] = std::string(value);
        return save(*secrets);
    }

    SecretResult<bool> remove(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        if (!secrets) return std::unexpected(secrets.error());
        if (secrets->erase(std::string(name)) == 0) return false;
        if (auto saved = save(*secrets); !saved) return std::unexpected(saved.error());
        return true;
    }

    SecretResult<std::vector<std::string>> list() override {
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        if (!secrets) return std::unexpected(secrets.error());
        std::vector<std::string> names;
        names.reserve(secrets->size());
        for (const auto& [name, value] : *secrets) names.push_back(name);
        return names;
    }

  private:
    std::unexpected<SecretStoreError> error(std::string prefix, std::optional<std::string> source,
                                            SecretStoreErrorKind kind) const {
        return std::unexpected(
            SecretStoreError{path_text_, std::move(prefix) + path_text_, std::move(source), kind});
    }

    std::unexpected<SecretStoreError> corrupt(std::optional<std::string> source) const {
        return error("secret store is corrupt or was encrypted under a different user/machine: ",
                     std::move(source), SecretStoreErrorKind::Corrupt);
    }

    SecretResult<Secrets> load() const {
        if (!protector_) {
            // Without a per-user key nothing sealed can be opened here; that is
            // not damage to the file.
            std::error_code ec;
            if (!std::filesystem::exists(path_, ec) || std::filesystem::file_size(path_, ec) == 0)
                return Secrets{};
            return error("could not read secret store: ", protector_.error().message,
                         SecretStoreErrorKind::Io);
        }
        const platform::ProtectedFile file(*protector_, path_);
        auto plain = file.read();
        if (!plain) {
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
        if (!plain->has_value()) return Secrets{};
        const std::string_view text = (*plain)->view();
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded()) return corrupt("invalid JSON");
        Secrets secrets;
        if (doc.is_null()) return secrets;
        if (!doc.is_object()) return corrupt("the secret store is not a JSON object");
        for (auto& [name, value] : doc.items()) {
            if (!value.is_string()) {
                wipe_json(doc);
                return corrupt("a secret value is not a text");
            }
            secrets.emplace(name, value.get<std::string>());
        }
        wipe_json(doc);
        return secrets;
    }

    static void wipe_json(nlohmann::json& doc) {
        if (!doc.is_object()) return;
        for (auto& [name, value] : doc.items())
            if (value.is_string()) platform::wipe(value.get_ref<std::string&>());
    }

    SecretResult<void> save(const Secrets& secrets) const {
        std::string text;
        try {
            nlohmann::json doc = nlohmann::json::object();
            for (const auto& [name, value] : secrets) doc[name] = value;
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
            if (written.error().kind == ProtectErrorKind::Io)
                return error("could not write secret store: ", written.error().message,
                             SecretStoreErrorKind::Io);
            return error("could not encrypt secret store: ", written.error().message,
                         SecretStoreErrorKind::Protection);
        }
        return {};
    }

    const std::filesystem::path path_;
    const std::string path_text_;
    const platform::ProtectResult<platform::DataProtector> protector_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::open(std::filesystem::path path) {
    return std::make_shared<FileCredentialStore>(std::move(path),
                                                 platform::DataProtector::for_current_user());
}

std::shared_ptr<CredentialStore> CredentialStore::open(std::filesystem::path path,
                                                       platform::DataProtector protector) {
    return std::make_shared<FileCredentialStore>(std::move(path), std::move(protector));
}

}  // namespace brelk::secrets
