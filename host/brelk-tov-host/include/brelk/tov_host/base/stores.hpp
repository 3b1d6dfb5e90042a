#pragma once

// JSON files of the host, replaced whole and atomically, and the always-allow list.
//
//     if (auto ok = base::write_json_atomic(data / "providers.json", value); !ok) ...
//
// The text goes to a temporary sibling ".<name>.<32 hex>.tmp", is flushed to disk
// and renamed over the target (20 attempts, 25 ms apart), so a reader, or the next
// start after a crash, sees the old file or the new one, never a torn one. Files in
// the data folder are private (0600, missing folders 0700); files written into a
// project follow the umask (`FileAccess::Shared`).

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::host::base {

enum class FileAccess {
    Private,  // file 0600, created folders 0700
    Shared,   // file and created folders as the umask allows
};

// Replaces the file with the compact JSON of the value (invalid UTF-8 becomes U+FFFD).
// "no parent dir" when the path has no parent folder; missing folders are created.
Status write_json_atomic(const std::filesystem::path& target, const nlohmann::json& value,
                         FileAccess access = FileAccess::Private);
Status write_json_atomic(const std::filesystem::path& target, const nlohmann::ordered_json& value,
                         FileAccess access = FileAccess::Private);
// The same for text that is already serialized.
Status write_text_atomic(const std::filesystem::path& target, std::string_view text,
                         FileAccess access = FileAccess::Private);

// The folders for which the user allowed every command (command-permissions.json).
class PathSet {
  public:
    // Reads the file: a JSON array of strings; anything else gives an empty list.
    static std::shared_ptr<PathSet> load(std::filesystem::path file);

    bool contains(std::string_view folder) const;
    std::vector<std::string> keys() const;
    const std::filesystem::path& file() const { return file_; }

    // Made only by load.
    class Key {
        friend class PathSet;
        Key() = default;
    };
    PathSet(Key, std::filesystem::path file) : file_(std::move(file)) {}

  private:
    friend void save_path_set(PathSet& set, std::string_view folder, bool enabled);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
};

// Adds (enabled) or removes the folder's key and, when the list changed, rewrites
// the file under the list's lock. A failed write is dropped: the next change
// catches the file up.
void save_path_set(PathSet& set, std::string_view folder, bool enabled);

}  // namespace brelk::host::base
