/*
 * Deletes stored state by scope, either at once or through a request file honoured later.
 * PendingReset writes the scope's name to a file under the root; its Apply reads that file,
 * removes it and hands the scope to StateReset::Apply, which deletes settings, history or
 * everything outside a keep list. A refused path does not stop the deletion: it joins the list of
 * failures that is returned. Ids read from JSON files must be 32 hex digits before they become
 * part of a path or a secret's name.
 */
#include "brelk/desktop/state_reset.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/platform_secret_store.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
    std::error_code ec;
    // The status is that of the entry itself, so a link reads as absent even when it points to a
    // regular file.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

Status write_text(const fs::path& path, std::string_view text) {
    return AtomicJsonFile::WriteCore(path, [&](std::string& out) {
        out = text;
        return Status();
    });
}

// Deletes a file, a link (never what it points to) or a folder with everything in
// it; a missing entry is no failure. The path joins `failures` when the system
// refuses.
void delete_entry(const fs::path& path, std::vector<std::string>& failures) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) {
        // not_a_directory means that a parent in the path is a plain file, so nothing can exist at
        // the path and it counts as missing too.
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            failures.push_back(path.string());
        return;
    }
    if (!fs::exists(status)) return;
    if (fs::is_directory(status)) {
        // remove_all looks at every entry with lstat: links inside go as links.
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec) failures.push_back(path.string());
}

// The string under `key`, else under `fallback`, of a JSON object.
const nlohmann::json* string_member(const nlohmann::json& object, const char* key,
                                    const char* fallback) {
    if (!object.is_object()) return nullptr;
    // A value of the wrong type does not end the search: {"old": 5, "Old": "ab"} yields "ab" for
    // old/Old. The pointer returned leads into `object`, which must outlive it.
    for (const char* name : {key, fallback}) {
        auto found = object.find(name);
        if (found != object.end() && found->is_string()) return &*found;
    }
    return nullptr;
}

std::optional<nlohmann::json> read_json_file(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is treated like an unreadable file.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Removes the provider keys of the connections from the secret store: only in the
// per-user layout, whose keys live in the user's store.
void delete_provider_secrets(const TovPaths& paths, const StateReset::Seams& seams,
                             std::vector<std::string>& failures) {
    if (paths.Mode != TovMode::Profile) return;
    const auto key_slots = StateReset::ProviderKeySlots(paths.Root);
    // With no slots to clear, the secret store is not opened, so a store that cannot be opened is
    // no failure then.
    if (key_slots.empty()) return;
    auto store = seams.SecretStore ? seams.SecretStore() : PlatformSecretStore::Create();
    if (!store) {
        failures.emplace_back("provider-secrets");
        return;
    }
    for (const auto& slot : key_slots) {
        // The first refusal ends the loop, so the label is listed at most once however many slots
        // remain.
        if (!store->Delete("tov-connection-" + slot)) {
            failures.emplace_back("provider-secrets");
            return;
        }
    }
}

}  // namespace

bool IsHex32(std::string_view text) noexcept {
    // Fixed length and hex digits together rule out separators and dots, so a passing text is a
    // single plain path component.
    return text.size() == 32 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string_view to_string(ResetScope scope) noexcept {
    // These names are also the stored format: Request writes them and ParseResetScope compares
    // against them, so renaming one makes a waiting request unreadable.
    switch (scope) {
        case ResetScope::Settings:
            return "Settings";
        case ResetScope::History:
            return "History";
        case ResetScope::Everything:
            return "Everything";
    }
    return "Settings";
}

std::optional<ResetScope> ParseResetScope(std::string_view text) noexcept {
    for (auto scope : {ResetScope::Settings, ResetScope::History, ResetScope::Everything}) {
        // Takes the exact name or the enumerator's number in decimal. Case and whitespace count:
        // "History" matches, "history" and "History" with a trailing newline do not.
        if (text == to_string(scope) || text == std::to_string(static_cast<int>(scope)))
            return scope;
    }
    return std::nullopt;
}

Status PendingReset::Request(const fs::path& root, ResetScope scope) {
    return write_text(root / kFileName, to_string(scope));
}

std::optional<ResetScope> PendingReset::Peek(const fs::path& root) {
    auto text = read_text(root / kFileName);
    if (!text) return std::nullopt;
    return ParseResetScope(*text);
}

std::vector<std::string> PendingReset::Apply(const TovPaths& paths) {
    const auto scope = Peek(paths.Root);
    // Text that names no scope ends here too, and its file stays in place.
    if (!scope) return {};
    std::vector<std::string> failures;
    // The request is removed before the reset runs, so a reset that fails or is cut short is not
    // started again by the next call.
    delete_entry(fs::path(paths.Root) / kFileName, failures);
    auto reset = StateReset::Apply(paths, *scope);
    failures.insert(failures.end(), reset.begin(), reset.end());
    return failures;
}

const std::vector<std::string_view>& StateReset::SettingsFiles() {
    static const std::vector<std::string_view> files = {
        "window.json",         "retention.json",          "command-permissions.json",
        "command-policy.json", "project-policies.json",   "trusted-projects.json",
        "providers.json",      "provider-key-change.json"};
    return files;
}

const std::vector<std::string_view>& StateReset::HistoryDatabases() {
    static const std::vector<std::string_view> databases = {
        "usage.sqlite", "board.sqlite", "peer-messages.sqlite", "git-attribution.sqlite"};
    return databases;
}

const std::vector<std::string_view>& StateReset::KeptByEverything() {
    static const std::vector<std::string_view> kept = {
        "versions",     "bundle-cache.json", "window.lock",   "host.lock", "host.sock",
        "connect.lock", "bundle.lock",       "starting.json", "host.json", "pending-reset.txt"};
    return kept;
}

std::vector<std::string> StateReset::Apply(const TovPaths& paths, ResetScope scope,
                                           const Seams& seams) {
    const fs::path root = paths.Root;
    std::vector<std::string> failures;
    // Has to come first: the slots are read from providers.json and provider-key-change.json,
    // which the steps below delete. Afterwards nothing would tell which secrets to remove.
    if (scope != ResetScope::History) delete_provider_secrets(paths, seams, failures);

    if (scope == ResetScope::Settings) {
        for (auto name : SettingsFiles()) delete_entry(root / name, failures);
        if (paths.Portable()) {
            delete_entry(root / "secrets.dat", failures);
            delete_entry(root / "secrets.json", failures);
        }
        return failures;
    }

    const auto home = seams.AgentHome ? seams.AgentHome() : paths.AgentHome();
    if (home) {
        // Must run before the sessions folder is deleted, because the ids come from the
        // session.json files inside it. An id listed twice does no harm, since a missing entry is
        // no failure.
        for (const auto& id : AgentIds::In(root / "sessions")) {
            // In() yields 32 hex digits only: the id never leaves the folder.
            delete_entry(fs::path(*home) / "code" / id, failures);
        }
    }
    delete_entry(root / "sessions", failures);
    delete_entry(root / "drafts", failures);
    for (auto database : HistoryDatabases()) {
        const std::string name(database);
        // SQLite keeps recent writes in the -wal file and its index in -shm. A -wal left behind
        // could be taken up by a new database of the same name, so usage.sqlite, for one, stands
        // for three paths.
        for (const char* suffix : {"", "-wal", "-shm"})
            delete_entry(root / (name + suffix), failures);
    }

    if (scope == ResetScope::History) {
        std::error_code ec;
        // This scope leaves automation.sqlite itself alone and, if it exists, writes a marker file
        // under the root instead.
        if (fs::exists(root / "automation.sqlite", ec)) {
            if (!HistoryResetMarker::Mark(root))
                failures.push_back((root / HistoryResetMarker::kFileName).string());
        }
        return failures;
    }

    std::error_code ec;
    fs::directory_iterator entries(root, ec);
    if (ec) {
        // A root that does not exist has nothing to delete and is no failure.
        if (ec != std::errc::no_such_file_or_directory) failures.push_back(root.string());
        return failures;
    }
    // Paths are gathered first and deleted after the walk, since it is unspecified whether a
    // directory iterator notices entries removed while it runs.
    std::vector<fs::path> doomed;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const bool kept = std::ranges::any_of(KeptByEverything(), [&](std::string_view keep) {
            // Only top-level names are compared, and in any ASCII letter case: "Host.Lock" is kept
            // as "host.lock" is, and a kept folder stays with all its contents.
            return common::text::iequals_ascii(name, keep);
        });
        if (!kept) doomed.push_back(entry.path());
    }
    for (const auto& path : doomed) delete_entry(path, failures);
    return failures;
}

std::vector<std::string> StateReset::ProviderKeySlots(const fs::path& root) {
    // The set drops duplicates: a slot named both by a connection and by a key change is returned
    // once.
    std::set<std::string> key_slots;
    auto add = [&](const nlohmann::json* value) {
        if (value && IsHex32(value->get_ref<const std::string&>()))
            key_slots.insert(value->get<std::string>());
    };
    if (auto providers = read_json_file(root / "providers.json");
        providers && providers->is_object()) {
        const nlohmann::json* connections = nullptr;
        // The lower-case member wins by being present, whatever its type: if it is not an array,
        // the upper-case one is not tried.
        if (auto found = providers->find("connections"); found != providers->end())
            connections = &*found;
        else if (auto upper = providers->find("Connections"); upper != providers->end())
            connections = &*upper;
        if (connections && connections->is_array()) {
            for (const auto& connection : *connections)
                add(string_member(connection, "keySlot", "KeySlot"));
        }
    }
    // Slots named only by the key change file count as well, so both its old and its new one are
    // returned even when no connection mentions them.
    if (auto change = read_json_file(root / "provider-key-change.json")) {
        add(string_member(*change, "old", "Old"));
        add(string_member(*change, "new", "New"));
    }
    return {key_slots.begin(), key_slots.end()};
}

std::vector<std::string> AgentIds::In(const fs::path& sessions) {
    std::vector<std::string> ids;
    std::error_code ec;
    // A linked sessions folder is not ours to read.
    if (!fs::is_directory(fs::symlink_status(sessions, ec))) return ids;
    fs::recursive_directory_iterator walk(sessions, fs::directory_options::skip_permission_denied,
                                          ec);
    if (ec) return ids;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        // An error while moving on ends the walk, and the ids found up to then are still returned.
        if (ec) break;
        if (walk->path().filename() != "session.json") continue;
        auto document = read_json_file(walk->path());
        if (!document) continue;
        if (auto id = string_member(*document, "AgentId", "agentId");
            id && IsHex32(id->get_ref<const std::string&>()))
            ids.push_back(id->get<std::string>());
    }
    return ids;
}

Status HistoryResetMarker::Mark(const fs::path& root) { return write_text(root / kFileName, "1"); }

}  // namespace brelk::desktop
