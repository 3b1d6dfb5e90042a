/*
 * Writes text and JSON by atomic file replacement, and keeps a set of folder keys backed by such a
 * file. Both JSON writers end in write_text_atomic, which creates missing folders before it
 * writes. PathSet::load fills a set from its file; afterwards reads and changes go through the
 * set's mutex, and a change that alters the set rewrites the whole list.
 */
#include "brelk/tov_host/base/stores.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "brelk/common/json.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host::base {

namespace fs = std::filesystem;

namespace {

// Creates the folder and its missing ancestors, each with `mode` (before the umask).
Status make_folders(const fs::path& folder, mode_t mode) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(ErrorKind::Io, "Cannot create " + folder.string() + ": " +
                                       platform::system_error_text(ENOTDIR));
    }
    // Recursion stops at the first ancestor that exists, or at the root, whose parent is itself.
    // With only /a present, /a/b/c makes /a/b and then /a/b/c.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto ok = make_folders(folder.parent_path(), mode); !ok) return ok;
    }
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return fail(ErrorKind::Io,
                    "Cannot create " + folder.string() + ": " + platform::system_error_text(errno));
    }
    return {};
}

}  // namespace

Status write_text_atomic(const fs::path& target, std::string_view text, FileAccess access) {
    const fs::path path(tov::local::absolute_path(target.string()));
    if (!path.has_parent_path() || path.parent_path() == path || !path.has_filename()) {
        return fail(ErrorKind::Input, "no parent dir");
    }
    const bool private_file = access == FileAccess::Private;
    // The mode applies only to folders created here; existing ones keep their permissions.
    if (auto ok = make_folders(path.parent_path(), private_file ? 0700 : 0777); !ok) return ok;
    platform::AtomicWriteOptions options;
    options.mode = private_file ? 0600 : 0666;
    return platform::write_file_atomic(path, text, options);
}

Status write_json_atomic(const fs::path& target, const nlohmann::json& value, FileAccess access) {
    return write_text_atomic(target, common::json::dump(value), access);
}

Status write_json_atomic(const fs::path& target, const nlohmann::ordered_json& value,
                         FileAccess access) {
    return write_text_atomic(target, common::json::dump(value), access);
}

std::shared_ptr<PathSet> PathSet::load(fs::path file) {
    auto set = std::make_shared<PathSet>(Key{}, std::move(file));
    const auto content = platform::read_file(set->file_);
    if (!content) return set;
    const auto value = common::json::parse(*content);
    if (!value || !value->is_array()) return set;
    // Keys are gathered aside, so one entry that is not a string leaves the set empty rather than
    // half filled.
    std::set<std::string> keys;
    for (const auto& entry : *value) {
        if (!entry.is_string()) return set;
        keys.insert(tov::local::folder_key(entry.get<std::string>()));
    }
    set->keys_ = std::move(keys);
    return set;
}

bool PathSet::contains(std::string_view folder) const {
    const std::lock_guard lock(mutex_);
    return keys_.contains(tov::local::folder_key(folder));
}

std::vector<std::string> PathSet::keys() const {
    const std::lock_guard lock(mutex_);
    return {keys_.begin(), keys_.end()};
}

void save_path_set(PathSet& set, std::string_view folder, bool enabled) {
    const std::string key = tov::local::folder_key(folder);
    // Held through the write as well, so files reach the disk in the order of the changes.
    const std::lock_guard lock(set.mutex_);
    // Nothing to do when membership already matches, such as enabling a present key; the file is
    // then left alone.
    if (set.keys_.contains(key) == enabled) return;
    if (enabled) {
        set.keys_.insert(key);
    } else {
        set.keys_.erase(key);
    }
    const nlohmann::json list(std::vector<std::string>(set.keys_.begin(), set.keys_.end()));
    static_cast<void>(write_json_atomic(set.file_, list));
}

}  // namespace brelk::host::base
