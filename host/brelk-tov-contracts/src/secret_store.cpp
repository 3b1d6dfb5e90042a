/*
 * Maps the project's credential store onto the error and result types of these contracts. A store
 * file path is worked out from the environment, a credential store is opened on it, and both are
 * handed to a PlatformSecretStore. When no path can be found the object is still built, but
 * without a store, and its operations answer Unavailable. Otherwise they forward to the store and
 * send the outcome through one conversion template.
 */
#include "brelk/tov_contracts/secret_store.hpp"

#include "brelk/secrets/credential_store.hpp"

namespace brelk::tov {
namespace {

namespace fs = std::filesystem;

// Protection failures surface as Encoding, and Io as ReadWrite. The switch has no default, so a
// compiler with enum warnings on can point out a new enumerator; until it gets a case, it too ends
// as ReadWrite.
SecretErrorKind kind_of(secrets::SecretStoreErrorKind kind) {
    switch (kind) {
        case secrets::SecretStoreErrorKind::Corrupt:
            return SecretErrorKind::Corrupt;
        case secrets::SecretStoreErrorKind::InvalidName:
            return SecretErrorKind::InvalidName;
        case secrets::SecretStoreErrorKind::Protection:
            return SecretErrorKind::Encoding;
        case secrets::SecretStoreErrorKind::Io:
            break;
    }
    return SecretErrorKind::ReadWrite;
}

SecretError converted(secrets::SecretStoreError error) {
    return SecretError{kind_of(error.kind), std::move(error.message), std::move(error.source)};
}

std::unexpected<SecretError> unavailable() {
    return std::unexpected(SecretError{
        SecretErrorKind::Unavailable, "no OS secret store available on this platform", {}});
}

template <class T>
SecretResult<T> pass(secrets::SecretResult<T> result) {
    // The error is moved out of the result here, so result must not be read again on this path.
    if (!result) return std::unexpected(converted(std::move(result.error())));
    // A void result has no value to dereference, so that branch must be dropped at compile time
    // and not merely skipped at run time.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

std::optional<fs::path> absolute_variable(const local::EnvironmentLookup& environment,
                                          const char* name) {
    auto value = environment(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    // A relative path would depend on the process's working directory, so it counts as unset, just
    // like an empty value. With XDG_DATA_HOME=data and HOME=/home/u the store path becomes
    // /home/u/.local/share/Brelk/secrets.dat.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::string secret_name_for_connection(std::string_view id) {
    std::string name(connection_secret_prefix);
    name += id;
    return name;
}

std::optional<fs::path> default_secret_store_path(const local::EnvironmentLookup& environment) {
    if (auto data = absolute_variable(environment, "XDG_DATA_HOME"))
        return *data / "Brelk" / "secrets.dat";
    if (auto home = absolute_variable(environment, "HOME"))
        return *home / ".local" / "share" / "Brelk" / "secrets.dat";
    return std::nullopt;
}

std::shared_ptr<PlatformSecretStore> PlatformSecretStore::create(
    const local::EnvironmentLookup& environment) {
    auto file = default_secret_store_path(environment);
    // Callers get a usable pointer even without a path; the null store is what the later
    // operations test for.
    if (!file) return std::make_shared<PlatformSecretStore>(Key{}, std::nullopt, nullptr);
    return open(std::move(*file));
}

std::shared_ptr<PlatformSecretStore> PlatformSecretStore::open(fs::path file) {
    // The store is opened in its own statement because file is moved on the next line. Joining the
    // two into one argument list would leave the order of the move and the read open.
    auto store = secrets::CredentialStore::open(file);
    return std::make_shared<PlatformSecretStore>(Key{}, std::move(file), std::move(store));
}

std::shared_ptr<PlatformSecretStore> PlatformSecretStore::open(fs::path file,
                                                               platform::DataProtector protector) {
    auto store = secrets::CredentialStore::open(file, std::move(protector));
    return std::make_shared<PlatformSecretStore>(Key{}, std::move(file), std::move(store));
}

SecretResult<std::optional<std::string>> PlatformSecretStore::get(std::string_view name) const {
    if (!store_) return unavailable();
    return pass(store_->get(name));
}

SecretResult<void> PlatformSecretStore::set(std::string_view name, std::string_view value) const {
    if (!store_) return unavailable();
    return pass(store_->set(name, value));
}

SecretResult<bool> PlatformSecretStore::remove(std::string_view name) const {
    if (!store_) return unavailable();
    return pass(store_->remove(name));
}

SecretResult<std::vector<std::string>> PlatformSecretStore::list_names() const {
    if (!store_) return unavailable();
    return pass(store_->list());
}

}  // namespace brelk::tov
