#pragma once

// Where the API keys of provider connections lie: one store per host run, chosen by
// the data-home mode, reached by key slot (32 lower-case hex digits).
//
//     auto keys = std::make_shared<PortableKeyStore>(data, log->failure_reporter());
//     if (auto ok = keys->set(slot, key); !ok) return ok;   // sealed in <data>/secrets.dat
//     auto key = keys->get(slot);                           // none when absent or unreadable
//
// No store writes a key in clear, and no error text carries one.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_host/base/portable_secrets.hpp"

namespace brelk::host::providers {

// Files a failure with the host log: (operation, message text).
using Recorder = std::function<void(std::string_view, std::string_view)>;

class ProviderKeyStore {
  public:
    virtual ~ProviderKeyStore() = default;

    // Whether keys currently lie in a plain file.
    virtual bool plain_storage() = 0;
    // The slot's key; none when absent or unreadable.
    virtual std::optional<std::string> get(std::string_view slot) = 0;
    // Stores the key, or without one deletes the slot.
    virtual Status set(std::string_view slot, std::optional<std::string_view> key) = 0;
};

// The user's own secret store: entry "tov-connection-<slot>".
class PlatformKeyStore final : public ProviderKeyStore {
  public:
    explicit PlatformKeyStore(std::shared_ptr<const tov::PlatformSecretStore> store)
        : store_(std::move(store)) {}

    bool plain_storage() override { return false; }
    std::optional<std::string> get(std::string_view slot) override;
    Status set(std::string_view slot, std::optional<std::string_view> key) override;

  private:
    std::shared_ptr<const tov::PlatformSecretStore> store_;
};

// Keys held in memory only, lost when the host ends.
class MemoryKeyStore final : public ProviderKeyStore {
  public:
    bool plain_storage() override { return false; }
    std::optional<std::string> get(std::string_view slot) override;
    Status set(std::string_view slot, std::optional<std::string_view> key) override;

  private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> keys_;
};

// The portable edition's keys: the whole slot map sealed as the entry "tov-portable"
// of <data>/secrets.dat. A legacy <data>/secrets.json is moved in on first use and
// deleted; it is never written. A secrets.dat that cannot be opened is set aside as
// "secrets.dat.corrupt-<stamp>" and reported ("storage-recover"); the store goes on
// empty. A failed sealed write fails the change and leaves both files as they were.
class PortableKeyStore final : public ProviderKeyStore {
  public:
    explicit PortableKeyStore(std::filesystem::path data, Recorder recorder = {});
    PortableKeyStore(std::filesystem::path data, platform::DataProtector protector,
                     Recorder recorder = {});

    // True exactly while a legacy secrets.json remains.
    bool plain_storage() override;
    std::optional<std::string> get(std::string_view slot) override;
    Status set(std::string_view slot, std::optional<std::string_view> key) override;

  private:
    Result<base::SecretMap> load_locked();

    std::mutex mutex_;
    const base::PortableSecrets secrets_;
    const Recorder recorder_;
};

}  // namespace brelk::host::providers
