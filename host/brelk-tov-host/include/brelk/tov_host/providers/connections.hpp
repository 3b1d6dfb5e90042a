#pragma once

// The user's model-provider connections, global to the host: one ProviderState in
// <data>/providers.json, each connection's key in the provider key store under its key
// slot, and <data>/provider-key-change.json, the record that makes a slot change
// crash-safe (a replacement is pending exactly while the record exists).
//
//     auto connections = providers::load(data, key_store, log->failure_reporter());
//     {
//         auto state = connections->lock_state();          // a plain mutex: never across co_await
//         auto ok = providers::update_connection(*state, old, changed, key);
//     }
//     providers::notify_changed(*connections);            // after the lock is released
//
// Saves block (file writes and key-store calls): callers run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_host/providers/provider_key_store.hpp"

namespace brelk::host::providers {

// The key-replacement record: the slot being given up and the slot being introduced.
struct KeyChange {
    std::optional<std::string> old_slot;  // key "old"
    std::optional<std::string> new_slot;  // key "new"

    // {"old":…,"new":…}, compact.
    std::string serialize() const;
    // Reads "old"/"new" (or "Old"/"New"); a missing member is null.
    static Result<KeyChange> parse(std::string_view text);

    friend bool operator==(const KeyChange&, const KeyChange&) = default;
};

// The steps of a save that changes a key slot, in order.
enum class SaveStep { RecordWritten, KeySet, FileReplaced, Recovered };

// Called after each step; an error fails the save there as if the step had failed.
// Tests use it to stop or crash a save part-way.
using SaveHook = std::function<Status(SaveStep)>;

struct ConnectionsState {
    std::filesystem::path connections_file;  // <data>/providers.json
    std::filesystem::path key_change_file;   // <data>/provider-key-change.json
    tov::ProviderState state;
    std::shared_ptr<ProviderKeyStore> key_store;
    Recorder recorder;  // may be empty
    tov::local::EnvironmentLookup environment = tov::local::process_environment;
    SaveHook save_hook;  // may be empty
};

// The shared handle, one per host run.
class Connections {
  public:
    explicit Connections(ConnectionsState state);
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The state under its lock.
    class Locked {
      public:
        ConnectionsState& operator*() const { return *state_; }
        ConnectionsState* operator->() const { return state_; }
        void unlock() { lock_.unlock(); }

      private:
        friend class Connections;
        Locked(std::mutex& mutex, ConnectionsState& state) : lock_(mutex), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        ConnectionsState* state_;
    };

    Locked lock_state() { return Locked(state_mutex_, state_); }
    // Held by a verb that changes connections for its whole run, across its awaits
    // (a listing run of the agent, then the save); never the state lock.
    common::Gate& operations() { return operations_; }
    ProviderKeyStore& key_store() const { return *key_store_; }
    const tov::local::EnvironmentLookup& environment() const { return environment_; }

    // Replaces the change callback (none: removes it).
    void set_change_callback(std::function<void()> callback);
    // Calls the callback, when one is registered, under the callback's lock.
    void notify_changed();

  private:
    const std::shared_ptr<ProviderKeyStore> key_store_;
    const tov::local::EnvironmentLookup environment_;
    common::Gate operations_;
    std::mutex state_mutex_;
    ConnectionsState state_;
    std::mutex callback_mutex_;
    std::function<void()> callback_;
};

inline constexpr std::string_view connections_file_name = "providers.json";
inline constexpr std::string_view key_change_file_name = "provider-key-change.json";

// The start-up load: leftover temporary files of both files are removed; providers.json
// is read (absent: the empty state; damaged: set aside, reported with
// "TheConnectionsFileIsDamaged" and the empty state); the effort levels of manual
// models of presets that list no models are filled in memory; a pending key
// replacement is completed, tolerantly.
std::shared_ptr<Connections> load(
    const std::filesystem::path& data, std::shared_ptr<ProviderKeyStore> key_store,
    Recorder recorder, tov::local::EnvironmentLookup environment = tov::local::process_environment);

// The state's revision, default choice and a copy; each takes the state lock.
std::int64_t revision(Connections& connections);
std::optional<tov::ModelChoice> default_connection(Connections& connections);
// The copy's plainKeyStorage comes from the key store, not from memory or the file.
tov::ProviderState snapshot(Connections& connections);

// Calls the change callback, when one is registered, under the callback's lock. Call
// it after releasing the state lock.
void notify_changed(Connections& connections);

// Under the state lock. Replaces the old connection (by id) with the new one, removes
// it (no new one) or appends the new one (no old one, or not found); recomputes the
// default choice; raises the revision and saves.
Status update_connection(ConnectionsState& state,
                         const std::optional<tov::ProviderConnection>& old_connection,
                         const std::optional<tov::ProviderConnection>& new_connection,
                         std::optional<std::string_view> key);

// Under the state lock. Persists the new state; when the two connections' key slots
// differ, through the key-replacement record: record, key stored under the new slot,
// providers.json, completion. A failure leaves memory and providers.json as they were.
Status save_connections(ConnectionsState& state, tov::ProviderState next,
                        const std::optional<tov::ProviderConnection>& old_connection,
                        const std::optional<tov::ProviderConnection>& new_connection,
                        std::optional<std::string_view> key);

// Under the state lock. Atomic write of providers.json; on success memory holds the
// new state.
Status write_connections_file(ConnectionsState& state, tov::ProviderState next);

// Under the state lock. Completes a pending key replacement: of the recorded slots,
// each of 32 lower-case hex digits that no connection in memory names is deleted, then
// the record. A damaged record is set aside and reported, deleting nothing. A failed
// deletion keeps the record and fails unless `tolerant`.
Status recover_key_change(ConnectionsState& state, bool tolerant);

// What becomes of a damaged file that cannot be moved aside.
enum class OnFailedMove { Delete, Keep };

// Moves the file to "<file>.corrupt-<UTC %Y%m%d%H%M%S>-<8 hex>" and reports operation
// "storage-recover" with the message. Whether the file is out of the way.
bool record_storage_recovery(const Recorder& recorder, const std::filesystem::path& file,
                             std::string_view message,
                             OnFailedMove on_failed_move = OnFailedMove::Delete);

}  // namespace brelk::host::providers
