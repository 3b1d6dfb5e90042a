/*
 * Keeps the secrets of one sealed file behind a mutex and reports failures in the desktop's own
 * error type. Create works out the path and passes it to Open; without a path it returns a store
 * whose calls all fail. Public methods take the lock and then use LoadLocked and SaveLocked, which
 * turn down an unavailable store and translate errors from the file layer.
 */
#include "brelk/desktop/platform_secret_store.hpp"

#include <mutex>

#include "brelk/secrets/secret_file.hpp"
#include "brelk/tov_contracts/secret_store.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadFailed = "could not read secret store: ";
constexpr std::string_view kWriteFailed = "could not write secret store: ";

// A failure in the store's own words: damage stays damage; any other failure is
// a failed read or a failed write.
SecretStoreException converted(secrets::SecretStoreError error, std::string_view otherwise) {
    // Copied, not moved, because the path is needed both in the message and in the Path field. A
    // failed read of /d/secrets.dat gives "could not read secret store: /d/secrets.dat".
    const std::string path = error.path;
    std::string message = error.kind == secrets::SecretStoreErrorKind::Corrupt
                              ? std::move(error.message)
                              : std::string(otherwise) + path;
    return SecretStoreException{path, std::move(message), std::move(error.source)};
}

// The mutex is not recursive, so code that already holds it must call the Locked methods, never
// Load or Save.
class ProtectedSecretStore final : public IPlatformSecretStore {
  public:
    ProtectedSecretStore(fs::path file, platform::ProtectResult<platform::DataProtector> protector,
                         bool available)
        : file_(std::move(file), std::move(protector)), available_(available) {}

    SecretStoreResult<SecretMap> Load() override {
        const std::lock_guard lock(mutex_);
        return LoadLocked();
    }

    SecretStoreResult<void> Save(const SecretMap& secrets) override {
        const std::lock_guard lock(mutex_);
        return SaveLocked(secrets);
    }

    SecretStoreResult<bool> Delete(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        // One lock spans load, erase and save, so another call on this store cannot change the
        // file in between and have its change overwritten.
        auto secrets = LoadLocked();
        if (!secrets) return std::unexpected(std::move(secrets.error()));
        // Returning before the save leaves the file untouched, or still absent. The map's ordering
        // takes only std::string keys, hence the conversion.
        if (secrets->erase(std::string(name)) == 0) return false;
        if (auto saved = SaveLocked(*secrets); !saved)
            return std::unexpected(std::move(saved.error()));
        return true;
    }

  private:
    SecretStoreResult<SecretMap> LoadLocked() const {
        // Checked before the file is used, since an unavailable store has an empty path.
        if (!available_) return unavailable(kReadFailed);
        auto secrets = file_.load();
        if (!secrets) return std::unexpected(converted(std::move(secrets.error()), kReadFailed));
        return std::move(*secrets);
    }

    SecretStoreResult<void> SaveLocked(const SecretMap& secrets) const {
        if (!available_) return unavailable(kWriteFailed);
        auto saved = file_.save(secrets);
        if (!saved) return std::unexpected(converted(std::move(saved.error()), kWriteFailed));
        return {};
    }

    // The path is empty in this case, so the message ends after its colon and space, and Cause
    // carries the reason.
    std::unexpected<SecretStoreException> unavailable(std::string_view what) const {
        return std::unexpected(SecretStoreException{file_.path().string(),
                                                    std::string(what) + file_.path().string(),
                                                    "no per-user folder for the secret store"});
    }

    const secrets::SecretFile file_;
    const bool available_;  // false without a per-user folder
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<IPlatformSecretStore> PlatformSecretStore::Create(
    const tov::local::EnvironmentLookup& environment) {
    auto file = tov::default_secret_store_path(environment);
    if (!file) {
        // The caller gets a store and not a null pointer, and meets the failure at the first call.
        // The protector error only fills the constructor's argument, as available_ is false and
        // stops loads and saves earlier.
        return std::make_shared<ProtectedSecretStore>(
            fs::path(),
            std::unexpected(platform::ProtectError{platform::ProtectErrorKind::Unavailable, ""}),
            false);
    }
    return Open(std::move(*file));
}

std::shared_ptr<IPlatformSecretStore> PlatformSecretStore::Open(
    fs::path file, std::optional<platform::DataProtector> protector) {
    // A failure to get the current user's protector does not stop Open; it travels into the store
    // as a result.
    auto sealing = protector
                       ? platform::ProtectResult<platform::DataProtector>(std::move(*protector))
                       : platform::DataProtector::for_current_user();
    return std::make_shared<ProtectedSecretStore>(std::move(file), std::move(sealing), true);
}

}  // namespace brelk::desktop
