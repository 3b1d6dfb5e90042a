#pragma once

// Which project folders the user trusted or explicitly distrusted
// (trusted-projects.json). An untrusted folder runs restricted: no project skills,
// instructions, routines, Git writes or always-allow.
//
//     auto trust = stores::TrustStore::load(data / "trusted-projects.json");
//     if (stores::is_workspace_trusted(*trust, project)) ...
//     trust->set_trusted(project, true);   // writes the file, raises the revision
//
// Folders are kept by their key (local::folder_key: absolute, letter case kept); a
// blank or relative folder has no key and is never trusted. A folder in neither
// list is untrusted. The file is read once at start; memory stays authoritative
// when a write fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::host::stores {

// The key of a project or workspace folder; nothing for a blank or relative text.
std::optional<std::string> workspace_key(std::string_view folder);

struct TrustedWorkspaceState {
    std::set<std::string> trusted;    // folder keys
    std::set<std::string> untrusted;  // folder keys; these win over `trusted`

    friend bool operator==(const TrustedWorkspaceState&, const TrustedWorkspaceState&) = default;
};

// Reads trusted-projects.json: {"trusted":[...],"untrusted":[...]} (PascalCase keys
// too); blank and relative entries are skipped, a folder in both lists is
// untrusted. A missing or damaged file gives two empty sets.
TrustedWorkspaceState read_workspace_trust(const std::filesystem::path& file);

// Rewrites the file with both lists sorted in byte order; a failure is dropped.
void save_workspace_trust(const std::filesystem::path& file, const TrustedWorkspaceState& state);

class TrustStore {
  public:
    static std::shared_ptr<TrustStore> load(std::filesystem::path file);

    // Trusts (or distrusts) the folder. When a list changed: rewrites the file under
    // the store's lock, raises the revision and then calls the change callback.
    // Returns whether anything changed; a folder without a key changes nothing.
    bool set_trusted(std::string_view folder, bool trusted);

    // The first start's trust: when the file was absent at load and both lists are
    // still empty, every absolute folder that is not distrusted becomes trusted
    // (whether it exists is not tested). When any was added: writes the file, marks
    // it present, raises the revision and then calls the change callback. Returns
    // the number added.
    std::size_t seed_trusted(const std::vector<std::string>& folders);
    // Whether trusted-projects.json was present at load (or written by seeding).
    bool existed() const;

    // Raised by one with every change.
    std::uint64_t revision() const;
    TrustedWorkspaceState state() const;
    // Called without the store's lock after each change.
    void set_on_change(std::function<void()> callback);

    // Made only by load.
    class Key {
        friend class TrustStore;
        Key() = default;
    };
    TrustStore(Key, std::filesystem::path file, TrustedWorkspaceState state)
        : file_(std::move(file)), state_(std::move(state)) {}

  private:
    friend bool is_workspace_trusted(const TrustStore& store, std::string_view folder);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    TrustedWorkspaceState state_;
    std::uint64_t revision_ = 0;
    bool existed_ = false;
    std::shared_ptr<const std::function<void()>> on_change_;
};

// The folder's own entry; else, for a folder directly inside a ".worktrees" folder
// (any ASCII case), its project's entry; else untrusted. A blank or relative
// folder is never trusted.
bool is_workspace_trusted(const TrustStore& store, std::string_view folder);

}  // namespace brelk::host::stores
