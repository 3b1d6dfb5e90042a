#include "brelk/tov_host/providers/provider_key_store.hpp"

#include "brelk/platform/protected_store.hpp"
#include "brelk/tov_host/providers/connections.hpp"

namespace brelk::host::providers {
namespace {

namespace fs = std::filesystem;

ErrorKind kind_of(tov::SecretErrorKind kind) {
    switch (kind) {
        case tov::SecretErrorKind::Corrupt:
            return ErrorKind::Parse;
        case tov::SecretErrorKind::InvalidName:
            return ErrorKind::Input;
        case tov::SecretErrorKind::Unavailable:
            return ErrorKind::Unsupported;
        case tov::SecretErrorKind::Encoding:
            return ErrorKind::Internal;
        case tov::SecretErrorKind::ReadWrite:
            break;
    }
    return ErrorKind::Io;
}

std::unexpected<Error> failed(const tov::SecretError& error) {
    return std::unexpected(Error{kind_of(error.kind), error.message});
}

// Wipes the key texts of a map before it goes.
struct WipedMap {
    base::SecretMap map;
    ~WipedMap() {
        for (auto& [slot, key] : map) platform::wipe(key);
    }
};

}  // namespace

std::optional<std::string> PlatformKeyStore::get(std::string_view slot) {
    auto key = store_->get(tov::secret_name_for_connection(slot));
    if (!key) return std::nullopt;
    return std::move(*key);
}

Status PlatformKeyStore::set(std::string_view slot, std::optional<std::string_view> key) {
    const std::string name = tov::secret_name_for_connection(slot);
    if (key) {
        if (auto ok = store_->set(name, *key); !ok) return failed(ok.error());
        return {};
    }
    if (auto removed = store_->remove(name); !removed) return failed(removed.error());
    return {};
}

std::optional<std::string> MemoryKeyStore::get(std::string_view slot) {
    const std::lock_guard lock(mutex_);
    const auto it = keys_.find(slot);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

Status MemoryKeyStore::set(std::string_view slot, std::optional<std::string_view> key) {
    const std::lock_guard lock(mutex_);
    if (key) {
        keys_.insert_or_assign(std::string(slot), std::string(*key));
    } else if (const auto it = keys_.find(slot); it != keys_.end()) {
        platform::wipe(it->second);
        keys_.erase(it);
    }
    return {};
}

PortableKeyStore::PortableKeyStore(fs::path data, Recorder recorder)
    : secrets_(base::portable_secrets_dir(data)), recorder_(std::move(recorder)) {}

PortableKeyStore::PortableKeyStore(fs::path data, platform::DataProtector protector,
                                   Recorder recorder)
    : secrets_(base::portable_secrets_dir(data, std::move(protector))),
      recorder_(std::move(recorder)) {}

bool PortableKeyStore::plain_storage() {
    const std::lock_guard lock(mutex_);
    std::error_code ec;
    return fs::exists(fs::symlink_status(base::legacy_secrets_json_path(secrets_.folder), ec));
}

Result<base::SecretMap> PortableKeyStore::load_locked() {
    auto loaded = base::load_portable_secrets(secrets_);
    if (loaded) return std::move(*loaded);
    if (loaded.error().kind != tov::SecretErrorKind::Corrupt) return failed(loaded.error());
    // Keys sealed under another key may still be opened elsewhere: the file is moved
    // aside, never overwritten or deleted.
    const fs::path file = base::secrets_dat_path(secrets_.folder);
    if (!record_storage_recovery(recorder_, file, loaded.error().message, OnFailedMove::Keep)) {
        return failed(loaded.error());
    }
    loaded = base::load_portable_secrets(secrets_);
    if (!loaded) return failed(loaded.error());
    return std::move(*loaded);
}

std::optional<std::string> PortableKeyStore::get(std::string_view slot) {
    const std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::nullopt;
    const WipedMap keys{std::move(*loaded)};
    const auto it = keys.map.find(std::string(slot));
    if (it == keys.map.end()) return std::nullopt;
    return it->second;
}

Status PortableKeyStore::set(std::string_view slot, std::optional<std::string_view> key) {
    const std::lock_guard lock(mutex_);
    auto loaded = load_locked();
    if (!loaded) return std::unexpected(loaded.error());
    WipedMap keys{std::move(*loaded)};
    if (key) {
        keys.map.insert_or_assign(std::string(slot), std::string(*key));
    } else if (keys.map.erase(std::string(slot)) == 0) {
        return {};
    }
    std::error_code ec;
    if (keys.map.empty()) {
        static_cast<void>(secrets_.store->remove(secrets_.entry));
        fs::remove(base::legacy_secrets_json_path(secrets_.folder), ec);
        fs::remove(base::secrets_dat_path(secrets_.folder), ec);
        return {};
    }
    const platform::SecretText text(base::serialize_secret_map(keys.map));
    if (auto saved = base::save_portable_secrets(secrets_, text.view()); !saved)
        return failed(saved.error());
    return {};
}

}  // namespace brelk::host::providers
