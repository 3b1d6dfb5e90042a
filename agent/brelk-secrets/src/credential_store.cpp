/*
 * Serves the named-secret calls by loading the whole map from the sealed file, working on that
 * copy and, for a change, writing the whole map back. The object's mutex is held from the load to
 * the end of the call, so threads sharing one store cannot overwrite each other's updates. Nothing
 * is cached between calls.
 */
#include "brelk/secrets/credential_store.hpp"

#include <map>
#include <mutex>

#include "brelk/secrets/secret_file.hpp"

namespace brelk::secrets {
namespace {

using Secrets = SecretMap;

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
    // The largest value here, 0x3000, fits in a three-byte UTF-8 sequence. is_blank relies on that
    // when it stops at the first longer one.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True when the text holds only white space (or nothing). Bytes that are not
// valid UTF-8 count as content.
bool is_blank(std::string_view text) {
    // Decodes one character per pass. For E3 80 80 the lead byte gives c = 0x03 and n = 3, the
    // next byte makes it 0xC0 and the last 0x3000, which is white space.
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
        // A sequence cut off by the end of the text is content. Testing this first also keeps the
        // loop below inside the view.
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
        : path_text_(path.string()), file_(std::move(path), std::move(protector)) {}

    SecretResult<std::optional<std::string>> get(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        if (!secrets) return std::unexpected(secrets.error());
        const auto it = secrets->find(std::string(name));
        // An unknown name is a success holding an empty optional; the error side is kept for a
        // store that could not be loaded.
        if (it == secrets->end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }

    SecretResult<void> set(std::string_view name, std::string_view value) override {
        // Checked before the lock and the load, so a refused name never reaches the file. The name
        // is only tested, not trimmed: " lead" is stored with its space.
        if (is_blank(name))
            return std::unexpected(SecretStoreError{path_text_, "secret name must be non-empty",
                                                    std::nullopt,
                                                    SecretStoreErrorKind::InvalidName});
        const std::lock_guard lock(mutex_);
        auto secrets = load();
        // Stopping here matters: going on with an empty map would replace every stored secret with
        // this one.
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
        // The map iterates in ascending key order, so no sort is needed.
        for (const auto& [name, value] : *secrets) names.push_back(name);
        return names;
    }

  private:
    SecretResult<Secrets> load() const { return file_.load(); }
    SecretResult<void> save(const Secrets& secrets) const { return file_.save(secrets); }

    // Must stay declared before file_: members initialize in declaration order, and the
    // constructor takes this text from the path before moving the path into file_.
    const std::string path_text_;
    const SecretFile file_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::open(std::filesystem::path path) {
    // The protector is handed on without being unwrapped, so a failure to get the user's key does
    // not fail open; it comes back from the first load or save.
    return std::make_shared<FileCredentialStore>(std::move(path),
                                                 platform::DataProtector::for_current_user());
}

std::shared_ptr<CredentialStore> CredentialStore::open(std::filesystem::path path,
                                                       platform::DataProtector protector) {
    return std::make_shared<FileCredentialStore>(std::move(path), std::move(protector));
}

}  // namespace brelk::secrets
