/*
 * Keeps the list of provider connections in a file and in memory, and their keys in a separate key
 * store under slot names. Since file and key store cannot change in one step, a change of slot
 * first writes a small record naming the old and the new slot. Recovery reads that record and
 * clears whichever of the two no connection in memory names; it runs at loading, before the next
 * slot change, and after a change succeeds or fails. Functions that take a ConnectionsState expect
 * the caller to hold its lock.
 */
#include "brelk/tov_host/providers/connections.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"
#include "brelk/tov_host/base/stores.hpp"
#include "brelk/tov_sessions/connections.hpp"

namespace brelk::host::providers {

namespace fs = std::filesystem;

namespace {

// The camel spelling wins when both are present. A missing or null member is a valid "no slot";
// another type clears `ok`, which is never set back, so one flag serves several calls.
std::optional<std::string> slot_member(const nlohmann::json& doc, const char* camel,
                                       const char* pascal, bool& ok) {
    const auto it = doc.contains(camel) ? doc.find(camel) : doc.find(pascal);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Exactly 32 lower-case hex digits; "AB…" in capitals does not count as a slot.
bool is_slot_name(std::string_view text) {
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool named_by_a_connection(const tov::ProviderState& state, std::string_view slot) {
    return std::ranges::any_of(state.connections, [slot](const tov::ProviderConnection& c) {
        return c.key_slot && *c.key_slot == slot;
    });
}

// A missing connection and one without a key give the same empty result, so adding a keyless
// connection is not a slot change.
std::optional<std::string> slot_of(const std::optional<tov::ProviderConnection>& connection) {
    if (!connection) return std::nullopt;
    return connection->key_slot;
}

Status after(const ConnectionsState& state, SaveStep step) {
    if (!state.save_hook) return {};
    return state.save_hook(step);
}

// The default choice that survives a change of the list: the old one rebuilt when it
// still names a marked model, else the first marked model of the first connection
// that has one, else none.
std::optional<tov::ModelChoice> recompute_default(const std::vector<tov::ProviderConnection>& list,
                                                  const std::optional<tov::ModelChoice>& current) {
    // The choice is rebuilt from the new list, so it takes over changes to the connection or model
    // while the old effort is passed along.
    if (const auto found = tov::local::find_choice_model(list, current)) {
        std::optional<std::string_view> effort;
        if (current->effort) effort = *current->effort;
        return tov::ProviderConnection::choice_with_effort(*found->connection, *found->model,
                                                           effort);
    }
    // List order decides: if the first connection has no marked model and the second has two, the
    // second's first marked model is chosen.
    for (const auto& connection : list) {
        const auto model = std::ranges::find_if(connection.models, &tov::ProviderModel::marked);
        if (model != connection.models.end())
            return tov::ProviderConnection::choice(connection, model->id);
    }
    return std::nullopt;
}

std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%Y%m%d%H%M%S", &parts);
    return std::string(text.data(), n);
}

// Fills the effort levels of manual models of presets whose models are not listed.
void fill_manual_effort_levels(tov::ProviderState& state) {
    for (auto& connection : state.connections) {
        const auto kind = ::brelk::sessions::connections::resolve_preset(connection.access.preset);
        // An unknown preset is not skipped: only one known to list its models is.
        if (kind && kind->lists_models) continue;
        for (auto& model : connection.models) {
            if (model.manual && model.effort_levels.empty())
                model.effort_levels = tov::local::effort_levels(connection.access.preset);
        }
    }
}

}  // namespace

// A missing slot is written as null, which parse reads back as empty. Invalid UTF-8 is replaced,
// where the default handler would throw.
std::string KeyChange::serialize() const {
    nlohmann::ordered_json doc;
    doc["old"] = old_slot ? nlohmann::ordered_json(*old_slot) : nlohmann::ordered_json(nullptr);
    doc["new"] = new_slot ? nlohmann::ordered_json(*new_slot) : nlohmann::ordered_json(nullptr);
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing reports bad JSON as a discarded value instead of throwing. An empty object is accepted
// and gives a change without slots.
Result<KeyChange> KeyChange::parse(std::string_view text) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fail(ErrorKind::Parse, "The key replacement record is not a JSON object.");
    bool ok = true;
    KeyChange change{slot_member(doc, "old", "Old", ok), slot_member(doc, "new", "New", ok)};
    if (!ok) return fail(ErrorKind::Parse, "A slot of the key replacement record is not a text.");
    return change;
}

// The first two members read `state`, and the last one moves it away, so state_ has to stay
// declared after them in the class: members are initialised in declaration order.
Connections::Connections(ConnectionsState state)
    : key_store_(state.key_store), environment_(state.environment), state_(std::move(state)) {}

void Connections::set_change_callback(std::function<void()> callback) {
    const std::lock_guard lock(callback_mutex_);
    callback_ = std::move(callback);
}

// The callback runs with the mutex held, so replacing it from another thread waits until a running
// call has returned.
void Connections::notify_changed() {
    const std::lock_guard lock(callback_mutex_);
    if (callback_) callback_();
}

std::shared_ptr<Connections> load(const fs::path& data, std::shared_ptr<ProviderKeyStore> key_store,
                                  Recorder recorder, tov::local::EnvironmentLookup environment) {
    ConnectionsState state;
    state.connections_file = data / connections_file_name;
    state.key_change_file = data / key_change_file_name;
    state.key_store = std::move(key_store);
    state.recorder = std::move(recorder);
    state.environment = std::move(environment);
    tov::local::remove_stale_temp_files(state.connections_file);
    tov::local::remove_stale_temp_files(state.key_change_file);

    auto loaded = tov::ProviderState::load_file(state.connections_file);
    if (loaded) {
        state.state = std::move(*loaded);
        fill_manual_effort_levels(state.state);
    } else {
        // The damaged file is set aside before the empty state takes its place, so the next save
        // does not overwrite it.
        record_storage_recovery(state.recorder, state.connections_file,
                                tov::tov_text::text("TheConnectionsFileIsDamaged"));
        state.state = tov::ProviderState{};
    }
    auto connections = std::make_shared<Connections>(std::move(state));
    auto locked = connections->lock_state();
    // Needs the loaded list, since recovery clears slots that no connection in memory names. A key
    // store that fails here does not stop loading; the record stays for another try.
    static_cast<void>(recover_key_change(*locked, true));
    return connections;
}

std::int64_t revision(Connections& connections) { return connections.lock_state()->state.revision; }

std::optional<tov::ModelChoice> default_connection(Connections& connections) {
    return connections.lock_state()->state.default_choice;
}

tov::ProviderState snapshot(Connections& connections) {
    // The lock lasts only for this statement, so the key store is asked without it.
    tov::ProviderState copy = connections.lock_state()->state;
    copy.plain_key_storage = connections.key_store().plain_storage();
    return copy;
}

void notify_changed(Connections& connections) { connections.notify_changed(); }

// Old and new together replace in place, old alone deletes, and new alone appends. An old
// connection no longer in the list is treated as absent, so the new one is appended. All work is
// done on copies; the state in memory changes only once the file is written.
Status update_connection(ConnectionsState& state,
                         const std::optional<tov::ProviderConnection>& old_connection,
                         const std::optional<tov::ProviderConnection>& new_connection,
                         std::optional<std::string_view> key) {
    std::vector<tov::ProviderConnection> list = state.state.connections;
    auto found = list.end();
    if (old_connection)
        found = std::ranges::find(list, old_connection->id, &tov::ProviderConnection::id);
    if (found != list.end()) {
        if (new_connection) {
            *found = *new_connection;
        } else {
            list.erase(found);
        }
    } else if (new_connection) {
        list.push_back(*new_connection);
    }
    tov::ProviderState next = state.state;
    // Has to come before the list is moved into `next`.
    next.default_choice = recompute_default(list, state.state.default_choice);
    next.connections = std::move(list);
    next.revision = state.state.revision + 1;
    return save_connections(state, std::move(next), old_connection, new_connection, key);
}

Status save_connections(ConnectionsState& state, tov::ProviderState next,
                        const std::optional<tov::ProviderConnection>& old_connection,
                        const std::optional<tov::ProviderConnection>& new_connection,
                        std::optional<std::string_view> key) {
    const auto old_slot = slot_of(old_connection);
    const auto new_slot = slot_of(new_connection);
    // Without a change of slot the key store is not touched, and a `key` passed in is not used.
    if (old_slot == new_slot) return write_connections_file(state, std::move(next));

    // Finishes a record left by an earlier change before it is overwritten, as its slots would
    // otherwise be forgotten. If that fails, nothing of the new change has begun.
    if (auto ok = recover_key_change(state, false); !ok) return ok;
    // From here on a failure completes the replacement against the state in memory,
    // which removes whatever of it is not named there.
    const auto failed = [&state](Status error) {
        static_cast<void>(recover_key_change(state, false));
        return error;
    };
    // Going from slot A to B, the record names both, then B's key is set, then the file names B.
    // Recovery now keeps B and clears A. If the file could not be written, memory still names A,
    // so the same recovery keeps A and clears B.
    const KeyChange change{old_slot, new_slot};
    if (auto ok = base::write_text_atomic(state.key_change_file, change.serialize()); !ok)
        return failed(ok);
    if (auto ok = after(state, SaveStep::RecordWritten); !ok) return failed(ok);
    if (new_slot) {
        if (!key) return failed(std::unexpected(Error::input(tov::tov_text::text("MissingKey"))));
        if (auto ok = state.key_store->set(*new_slot, *key); !ok) return failed(ok);
        if (auto ok = after(state, SaveStep::KeySet); !ok) return failed(ok);
    }
    if (auto ok = write_connections_file(state, std::move(next)); !ok) return failed(ok);
    if (auto ok = after(state, SaveStep::FileReplaced); !ok) return failed(ok);
    // The new state is saved: a completion that fails here leaves the record for the
    // next one and does not undo the save.
    static_cast<void>(recover_key_change(state, false));
    static_cast<void>(after(state, SaveStep::Recovered));
    return {};
}

// Memory follows the disk: after a failed write it still holds the old connections, which recovery
// relies on to tell which slot to keep.
Status write_connections_file(ConnectionsState& state, tov::ProviderState next) {
    std::string text;
    next.serialize(text);
    if (auto ok = base::write_text_atomic(state.connections_file, text); !ok) return ok;
    state.state = std::move(next);
    return {};
}

Status recover_key_change(ConnectionsState& state, bool tolerant) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(state.key_change_file, ec))) return {};
    auto text = platform::read_file(state.key_change_file);
    // The record can vanish between the check and the read; that counts as nothing to recover.
    if (!text && text.error().kind == ErrorKind::NotFound) return {};
    Result<KeyChange> change =
        text ? KeyChange::parse(*text) : Result<KeyChange>(std::unexpected(text.error()));
    if (!change) {
        // A record that cannot be read names no slots to clear, so it is set aside and the call
        // succeeds; otherwise it would block every later slot change.
        record_storage_recovery(state.recorder, state.key_change_file,
                                tov::tov_text::text("TheKeyReplacementRecordIsDamaged"));
        return {};
    }
    for (const auto& slot : {change->old_slot, change->new_slot}) {
        if (!slot || !is_slot_name(*slot) || named_by_a_connection(state.state, *slot)) continue;
        // Returning here leaves the record in place, so a later call tries both slots again.
        // `tolerant` only decides whether the caller hears of the failure.
        if (auto ok = state.key_store->set(*slot, std::nullopt); !ok) {
            if (tolerant) return {};
            return ok;
        }
    }
    // Removed last, when both slots have been dealt with; removed earlier, an interruption would
    // lose their names.
    fs::remove(state.key_change_file, ec);
    return {};
}

bool record_storage_recovery(const Recorder& recorder, const fs::path& file,
                             std::string_view message, OnFailedMove on_failed_move) {
    fs::path aside = file;
    // The time has a resolution of one second, so eight random hex digits keep two recoveries
    // within the same second apart.
    aside += ".corrupt-" + utc_stamp() + "-" + platform::new_uuid_hex().substr(0, 8);
    std::error_code ec;
    fs::rename(file, aside, ec);
    bool moved = !ec;
    if (!moved && on_failed_move == OnFailedMove::Delete) {
        fs::remove(file, ec);
        moved = true;
    }
    // Recorded whether or not the file could be moved.
    if (recorder) recorder("storage-recover", message);
    return moved;
}

}  // namespace brelk::host::providers
