#include "brelk/desktop/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>

#include "brelk/common/text.hpp"
#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/autostart.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/file_tree.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kStagePrefix = ".stage-";
// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 62'135'596'800;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

bool is_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::int64_t ticks_of(const struct timespec& time) {
    return (static_cast<std::int64_t>(time.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
           time.tv_nsec / 100;
}

std::int64_t now_ticks() {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() / 100 + kUnixEpochSeconds * kTicksPerSecond;
}

// The path made absolute and normal, without a trailing separator.
fs::path full(const fs::path& path) {
    fs::path out = platform::full_path(path);
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return TovPaths::PathComparer(full(a).string(), full(b).string());
}

Error io_error(const fs::path& path, std::string_view what, int error) {
    return Error::io("Cannot " + std::string(what) + " " + path.string() + ": " +
                     platform::system_error_text(error));
}

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool is_plain_folder(const fs::path& path) {
    const auto status = lstat_of(path);
    return status && S_ISDIR(status->st_mode);
}

bool is_pdb(std::string_view name) {
    return name.size() >= 4 && common::text::iequals_ascii(name.substr(name.size() - 4), ".pdb");
}

class InventoryWalk {
  public:
    InventoryWalk(fs::path dataFolder) : data_(full(dataFolder)) {
        if (auto status = lstat_of(data_))
            data_id_ = std::make_pair(status->st_dev, status->st_ino);
    }

    void Walk(int folder, const fs::path& path, const std::string& name) {
        for (const platform::DirEntry& entry : platform::list_dir(folder)) {
            const std::string child = name + "/" + entry.name;
            const fs::path child_path = path / entry.name;
            if (S_ISDIR(entry.status.st_mode)) {
                if (IsDataFolder(child_path, entry.status)) continue;
                platform::UniqueFd sub(::openat(folder, entry.name.c_str(), kOpenFolder));
                if (sub.valid()) Walk(sub.get(), child_path, child);
            } else if (S_ISREG(entry.status.st_mode) && !is_pdb(entry.name)) {
                files_.push_back(SourceFile{child, static_cast<std::int64_t>(entry.status.st_size),
                                            ticks_of(entry.status.st_mtim)});
            }
            // Links and other kinds of entries are left out.
        }
    }

    std::vector<SourceFile> Take() {
        std::sort(files_.begin(), files_.end(),
                  [](const SourceFile& a, const SourceFile& b) { return a.Name < b.Name; });
        return std::move(files_);
    }

  private:
    bool IsDataFolder(const fs::path& path, const struct stat& status) const {
        if (TovPaths::PathComparer(path.string(), data_.string())) return true;
        return data_id_ && data_id_->first == status.st_dev && data_id_->second == status.st_ino;
    }

    fs::path data_;
    std::optional<std::pair<dev_t, ino_t>> data_id_;
    std::vector<SourceFile> files_;
};

// Deletes the stage folder when it still exists, however Prepare ends.
class StageFolder {
  public:
    explicit StageFolder(fs::path path) : path_(std::move(path)) {}
    ~StageFolder() {
        if (lstat_of(path_)) (void)platform::remove_tree(path_);
    }
    StageFolder(const StageFolder&) = delete;
    StageFolder& operator=(const StageFolder&) = delete;
    const fs::path& path() const noexcept { return path_; }

  private:
    fs::path path_;
};

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The copy that the cache names, when the bundle has not changed since.
std::optional<fs::path> cached_copy(const fs::path& source, const fs::path& versions,
                                    const fs::path& dataFolder,
                                    const std::vector<SourceFile>& inventory) {
    const auto manifest = AtomicJsonFile::TryRead<Manifest>(dataFolder / "bundle-cache.json",
                                                            DesktopWebJsonContext::Default);
    if (!manifest || !Bundle::IsVersion(manifest->Version)) return std::nullopt;
    if (!TovPaths::PathComparer(manifest->Source, source.string()) || manifest->Files != inventory)
        return std::nullopt;
    const fs::path copy = versions / manifest->Version;
    if (!is_plain_folder(copy)) return std::nullopt;
    return copy;
}

}  // namespace

bool Bundle::IsVersion(std::string_view name) noexcept { return name.size() == 24 && is_hex(name); }

bool Bundle::IsStageName(std::string_view name) noexcept {
    return name.size() == kStagePrefix.size() + 32 && name.starts_with(kStagePrefix) &&
           is_hex(name.substr(kStagePrefix.size()));
}

bool Bundle::IsStaleStage(const fs::path& folder, bool force) {
    if (!IsStageName(folder.filename().string())) return false;
    if (force) return true;
    const auto status = lstat_of(folder);
    if (!status) return false;
    return now_ticks() - ticks_of(status->st_mtim) > kStaleStageTicks;
}

std::vector<SourceFile> Bundle::Inventory(const fs::path& source, const fs::path& dataFolder) {
    InventoryWalk walk(dataFolder);
    const fs::path root = full(source);
    for (const std::string_view part : kParts) {
        const fs::path path = root / part;
        platform::UniqueFd folder(::open(path.c_str(), kOpenFolder));
        if (!folder.valid()) continue;  // missing, or a link
        walk.Walk(folder.get(), path, std::string(part));
    }
    return walk.Take();
}

Result<std::string> Bundle::Copy(const fs::path& source, const fs::path& target,
                                 std::span<char> buffer, const common::CancellationToken& token) {
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(io_error(source, "read", errno));
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) return std::unexpected(io_error(source, "read", errno));
    // The program's own permission bits (executables stay executable), never writable by others.
    const mode_t mode = (status.st_mode & 0755) | 0600;
    platform::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return std::unexpected(io_error(target, "write", errno));
    platform::Sha256 hash;
    for (;;) {
        const ssize_t read = ::read(in.get(), buffer.data(), buffer.size());
        if (read < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(source, "read", errno));
        }
        if (read == 0) break;
        if (token.is_cancelled()) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
        const std::string_view block(buffer.data(), static_cast<std::size_t>(read));
        if (auto written = platform::write_all(out.get(), block); !written) {
            return fail(ErrorKind::Io,
                        "Cannot write " + target.string() + ": " + written.error().message);
        }
        hash.update(block);
    }
    if (out.close_now() != 0) return std::unexpected(io_error(target, "write", errno));
    return hash.finish();
}

Result<fs::path> Bundle::Prepare(const fs::path& source, const fs::path& versions,
                                 const fs::path& dataFolder, const common::CancellationToken& token,
                                 const CopyObserver& copied) {
    const fs::path from = full(source);
    const std::vector<SourceFile> inventory = Inventory(from, dataFolder);
    if (auto copy = cached_copy(from, versions, dataFolder, inventory)) return *copy;

    std::uint64_t total = 0;
    for (const SourceFile& file : inventory)
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(file.Size, 0));
    auto space = platform::available_space(dataFolder);
    if (!space) return std::unexpected(space.error());
    if (total >= *space)
        return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::NotEnoughDiskSpaceToCopy)));

    StageFolder stage(versions / (std::string(kStagePrefix) + platform::new_uuid_hex()));
    if (::mkdir(stage.path().c_str(), 0700) != 0)
        return std::unexpected(io_error(stage.path(), "create", errno));

    platform::Sha256 hash;
    std::vector<char> buffer(kBufferSize);
    for (const SourceFile& file : inventory) {
        if (token.is_cancelled()) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
        const fs::path target = stage.path() / file.Name;
        if (auto made = platform::make_private_dirs(target.parent_path()); !made)
            return std::unexpected(made.error());
        hash.update(file.Name);
        hash.update(std::string_view("\0", 1));
        auto digest = Copy(from / file.Name, target, buffer, token);
        if (!digest) return std::unexpected(digest.error());
        hash.update(*digest);
        if (copied) copied(file);
    }

    if (Inventory(from, dataFolder) != inventory) {
        return fail(ErrorKind::Io,
                    std::string(TovText::Get(tov_keys::TheBuildChangedDuringPreparation)));
    }
    const std::string digest = hash.finish();
    std::string version =
        platform::to_hex(reinterpret_cast<const unsigned char*>(digest.data()), 12);
    std::transform(version.begin(), version.end(), version.begin(),
                   [](unsigned char c) { return std::toupper(c); });

    const fs::path copy = versions / version;
    if (!lstat_of(copy) && ::rename(stage.path().c_str(), copy.c_str()) != 0 && errno != EEXIST &&
        errno != ENOTEMPTY) {
        return std::unexpected(io_error(copy, "create", errno));
    }
    if (auto written = AtomicJsonFile::Write(dataFolder / "bundle-cache.json",
                                             Manifest{from.string(), version, inventory},
                                             DesktopWebJsonContext::Default);
        !written) {
        return std::unexpected(written.error());
    }
    return copy;
}

Result<fs::path> Bundle::Stage(const fs::path& source, const TovPaths& paths,
                               const common::CancellationToken& token) {
    const fs::path from = full(source);
    const fs::path root = full(paths.Root);
    const fs::path versions = root / "versions";

    auto lock = LocalEndpoint::Own(root / "bundle.lock");
    if (!lock) return std::unexpected(lock.error());

    const Error invalid = Error::io(std::string(TovText::Get(tov_keys::InvalidVersionsDirectory)));
    if (!lstat_of(versions) && ::mkdir(versions.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(io_error(versions, "create", errno));
    }
    if (!is_plain_folder(versions)) return std::unexpected(invalid);

    fs::path result;
    if (same_path(from.parent_path(), versions) && IsVersion(from.filename().string())) {
        result = from;
    } else {
        auto copy = Prepare(from, versions, root, token);
        if (!copy) return copy;
        result = std::move(*copy);
    }
    PruneCore(paths, result, true);
    return result;
}

void Bundle::PruneCore(const TovPaths& paths, const fs::path& inUse, bool force) noexcept {
    try {
        const fs::path root = full(paths.Root);
        auto connect = LocalEndpoint::Own(root / "connect.lock");
        if (!connect) return;

        const SystemProcessLiveness liveness;
        const auto host = HostDiscovery::Find(root, liveness);
        if (!host) {
            if (HostDiscovery::LeaseIsLive(root / "starting.json", liveness, now_unix_ms())) return;
            auto probe = LocalEndpoint::Own(root / "host.lock");
            if (!probe) return;
            probe->release();
        }
        const auto registration = Autostart::Registration(paths);
        if (!registration) return;
        const std::string registered = common::text::ascii_lower(*registration);
        std::optional<fs::path> host_copy;
        if (host && host->executable)
            host_copy = fs::path(*host->executable).parent_path().parent_path();

        const fs::path versions = root / "versions";
        platform::UniqueFd folder(::open(versions.c_str(), kOpenFolder));
        if (!folder.valid()) return;
        for (const platform::DirEntry& entry : platform::list_dir(folder.get())) {
            if (!S_ISDIR(entry.status.st_mode)) continue;  // links (and files) stay as they are
            const fs::path path = versions / entry.name;
            if (IsStaleStage(path, force)) {
                (void)platform::remove_tree(path);
                continue;
            }
            if (!IsVersion(entry.name)) continue;
            const bool used =
                same_path(path, inUse) || (host_copy && same_path(path, *host_copy)) ||
                (!registered.empty() &&
                 registered.find(common::text::ascii_lower(entry.name)) != std::string::npos);
            if (!used) (void)platform::remove_tree(path);
        }
    } catch (...) {
        // The prune never fails its caller.
    }
}

}  // namespace brelk::desktop
