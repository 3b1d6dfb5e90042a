/*
 * Remembers which project folders the user trusts, as two sets of folder keys held in memory and
 * saved to a JSON file. Folder texts become keys through workspace_key, both when read from the
 * file and when looked up, so the two sides compare equal. Changes are made and saved under the
 * mutex and raise the revision, and the change callback runs after the mutex is released. A folder
 * in neither set is not trusted, unless it is a worktree of a trusted project.
 */
#include "brelk/tov_host/stores/trust_store.hpp"

#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/stores.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorktreesFolder = ".worktrees";

// Reads one list of folder texts into keys; false when the value is not a list of texts.
bool read_keys(tov::codec::Reader& r, std::set<std::string>& keys) {
    if (!r.begin_array("a list of folders")) return false;
    while (r.next_element()) {
        std::string folder;
        if (!r.read_text(folder)) return false;
        // A blank or relative folder has no key and is dropped without failing the list; only an
        // entry that is not text makes the whole file invalid.
        if (auto key = workspace_key(folder)) keys.insert(std::move(*key));
    }
    return !r.failed();
}

// Accepts each list once, in either spelling: "trusted" followed by "Trusted" is invalid. Null
// counts as an empty list and unknown keys are skipped. Any other fault gives nothing, never a
// half-read state.
std::optional<TrustedWorkspaceState> parse_trust(std::string_view text) {
    tov::codec::Reader r(text);
    TrustedWorkspaceState state;
    bool seen_trusted = false;
    bool seen_untrusted = false;
    if (!r.begin_object("the trust lists")) return std::nullopt;
    while (const auto key = r.next_key()) {
        const bool trusted = *key == "trusted" || *key == "Trusted";
        const bool untrusted = *key == "untrusted" || *key == "Untrusted";
        if (trusted || untrusted) {
            bool& seen = trusted ? seen_trusted : seen_untrusted;
            if (seen) return std::nullopt;
            seen = true;
            if (r.peek() == tov::codec::ValueKind::null) {
                r.take_null();
                continue;
            }
            if (!read_keys(r, trusted ? state.trusted : state.untrusted)) return std::nullopt;
        } else if (!r.skip_value()) {
            return std::nullopt;
        }
    }
    if (r.failed() || !r.expect_end()) return std::nullopt;
    // A folder named in both lists ends up untrusted. This also restores the rule that a key is in
    // at most one set.
    for (const auto& key : state.untrusted) state.trusted.erase(key);
    return state;
}

// The decision of the lists alone: true, false, or nothing when the key is in neither.
std::optional<bool> listed(const TrustedWorkspaceState& state, const std::string& key) {
    if (state.untrusted.contains(key)) return false;
    if (state.trusted.contains(key)) return true;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> workspace_key(std::string_view folder) {
    if (common::text::is_blank(folder) || !fs::path(std::string(folder)).is_absolute())
        return std::nullopt;
    return tov::local::folder_key(folder);
}

// A missing, unreadable or invalid file gives empty lists, so in doubt no folder is trusted.
TrustedWorkspaceState read_workspace_trust(const fs::path& file) {
    const auto text = platform::read_file(file);
    if (!text) return {};
    return parse_trust(*text).value_or(TrustedWorkspaceState{});
}

void save_workspace_trust(const fs::path& file, const TrustedWorkspaceState& state) {
    std::string out;
    tov::codec::Writer w(out);
    w.begin_object();
    const auto list = [&w](std::string_view name, const std::set<std::string>& keys) {
        w.key(name);
        w.begin_array();
        for (const auto& key : keys) w.text(key);  // a std::set is already in byte order
        w.end_array();
    };
    list("trusted", state.trusted);
    list("untrusted", state.untrusted);
    w.end_object();
    static_cast<void>(base::write_text_atomic(file, out));
}

std::shared_ptr<TrustStore> TrustStore::load(fs::path file) {
    auto state = read_workspace_trust(file);
    std::error_code ec;
    // Looks at the directory entry and not at the content, so a file that could not be parsed
    // still counts as existing and seed_trusted will not overwrite it.
    const bool present = fs::exists(fs::symlink_status(file, ec));
    auto store = std::make_shared<TrustStore>(Key{}, std::move(file), std::move(state));
    store->existed_ = present;
    return store;
}

// Fills the trusted list for a first start only: it does nothing once a file existed or either
// list has an entry. The result counts new keys, so two spellings with the same key plus a
// relative path give 1. If nothing is added, existed_ stays false and a later call may still seed.
std::size_t TrustStore::seed_trusted(const std::vector<std::string>& folders) {
    std::size_t added = 0;
    std::shared_ptr<const std::function<void()>> callback;
    {
        const std::lock_guard lock(mutex_);
        if (existed_ || !state_.trusted.empty() || !state_.untrusted.empty()) return 0;
        for (const std::string& folder : folders) {
            const auto key = workspace_key(folder);
            if (key && !state_.untrusted.contains(*key) && state_.trusted.insert(*key).second)
                ++added;
        }
        if (added == 0) return 0;
        save_workspace_trust(file_, state_);
        existed_ = true;
        ++revision_;
        callback = on_change_;
    }
    // Called without the mutex, so the callback may use state() or revision(), which lock it.
    if (callback && *callback) (*callback)();
    return added;
}

bool TrustStore::existed() const {
    const std::lock_guard lock(mutex_);
    return existed_;
}

// Moves the key from one set to the other and returns true only if that changed something.
// Trusting an untrusted folder gives true; doing it again gives false, with no save, no new
// revision and no callback.
bool TrustStore::set_trusted(std::string_view folder, bool trusted) {
    const auto key = workspace_key(folder);
    if (!key) return false;
    std::shared_ptr<const std::function<void()>> callback;
    {
        const std::lock_guard lock(mutex_);
        auto& add = trusted ? state_.trusted : state_.untrusted;
        auto& remove = trusted ? state_.untrusted : state_.trusted;
        const bool added = add.insert(*key).second;
        const bool removed = remove.erase(*key) > 0;
        if (!added && !removed) return false;
        save_workspace_trust(file_, state_);
        ++revision_;
        callback = on_change_;
    }
    if (callback && *callback) (*callback)();
    return true;
}

std::uint64_t TrustStore::revision() const {
    const std::lock_guard lock(mutex_);
    return revision_;
}

TrustedWorkspaceState TrustStore::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

// Stored behind a shared pointer so that a callback already copied by another thread stays alive
// while it runs, even if it is replaced here.
void TrustStore::set_on_change(std::function<void()> callback) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(callback));
    const std::lock_guard lock(mutex_);
    on_change_ = std::move(shared);
}

// A folder's own entry decides first, so an untrusted worktree stays untrusted in a trusted
// project. Otherwise the key /srv/app/.worktrees/fix takes the decision for /srv/app. Only direct
// children of .worktrees do so: /srv/app/.worktrees/fix/src would need its own entry.
bool is_workspace_trusted(const TrustStore& store, std::string_view folder) {
    const auto key = workspace_key(folder);
    if (!key) return false;
    // The key is absolute and normalised: its parents are plain prefixes of it.
    const fs::path path(*key);
    const fs::path parent = path.parent_path();
    const bool in_worktrees = parent != path && parent.filename() == kWorktreesFolder &&
                              parent.has_parent_path() && parent.parent_path() != parent;
    const std::lock_guard lock(store.mutex_);
    if (auto own = listed(store.state_, *key)) return *own;
    if (in_worktrees) {
        if (auto project = listed(store.state_, parent.parent_path().string())) return *project;
    }
    return false;
}

}  // namespace brelk::host::stores
