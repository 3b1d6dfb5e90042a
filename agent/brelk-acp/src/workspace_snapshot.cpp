#include "brelk/acp/workspace_snapshot.hpp"

#include "workspace_snapshot_parts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/system_info.hpp"

namespace brelk::acp {

namespace fs = std::filesystem;

std::shared_ptr<const TreeShape> ShapeSlot::get() const {
    std::lock_guard lock(mutex_);
    return shape_;
}

void ShapeSlot::set(std::shared_ptr<const TreeShape> shape) {
    std::lock_guard lock(mutex_);
    shape_ = std::move(shape);
    compared_.reset();
}

void ShapeSlot::clear() {
    std::lock_guard lock(mutex_);
    shape_.reset();
    compared_.reset();
}

std::shared_ptr<const WorkspaceSnapshot> ShapeSlot::baseline() const {
    std::lock_guard lock(mutex_);
    return baseline_;
}

void ShapeSlot::keep_baseline(std::shared_ptr<const WorkspaceSnapshot> snapshot) {
    std::lock_guard lock(mutex_);
    baseline_ = std::move(snapshot);
    compared_.reset();
}

std::optional<ShapeSlot::ComparedWalk> ShapeSlot::compared_walk() const {
    std::lock_guard lock(mutex_);
    return compared_;
}

void ShapeSlot::keep_compared_walk(ComparedWalk walk) {
    std::lock_guard lock(mutex_);
    if (walk.against != baseline_) return;
    compared_ = std::move(walk);
}

const BaselineEntry* FolderPart::find(std::string_view path) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const auto& entry, std::string_view p) { return entry.first < p; });
    return it != entries.end() && it->first == path ? &it->second : nullptr;
}

const FolderPart* WorkspaceSnapshot::part(std::string_view rel) const {
    const auto it = part_index.find(std::string(rel));
    return it == part_index.end() ? nullptr : parts[it->second].get();
}

const BaselineEntry* WorkspaceSnapshot::find(std::string_view path) const {
    const auto slash = path.rfind('/');
    const FolderPart* p = part(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    return p == nullptr ? nullptr : p->find(path);
}

bool LateRead::claim() {
    int expected = Unread;
    return state_.compare_exchange_strong(expected, Reading, std::memory_order_acq_rel);
}

void LateRead::settle(std::optional<SettledRead> read) {
    if (read) read_ = std::move(*read);
    state_.store(read ? Done : Lost, std::memory_order_release);
    state_.notify_all();
}

std::optional<SettledRead> LateRead::done() const {
    if (state_.load(std::memory_order_acquire) == Done) return read_;
    return std::nullopt;
}

bool LateRead::lost() const { return state_.load(std::memory_order_acquire) == Lost; }

std::optional<SettledRead> LateRead::result() {
    int state = state_.load(std::memory_order_acquire);
    if (state == Unread && state_.compare_exchange_strong(state, Lost, std::memory_order_acq_rel)) {
        state_.notify_all();
        return std::nullopt;
    }
    while (state == Reading) {
        state_.wait(Reading, std::memory_order_acquire);
        state = state_.load(std::memory_order_acquire);
    }
    if (state == Done) return read_;
    return std::nullopt;
}

void SnapshotInMaking::listed(Listed listed) {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || listed_) return;
        if (listed.incomplete) unchanged_incomplete_ = listed.incomplete;
        listed_ = std::move(listed);
    }
    changed_.notify_all();
}

void SnapshotInMaking::rules_known(bool incomplete) {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || unchanged_incomplete_) return;
        unchanged_incomplete_ = incomplete;
    }
    changed_.notify_all();
}

void SnapshotInMaking::finish(std::shared_ptr<const WorkspaceSnapshot> snapshot) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        snapshot_ = std::move(snapshot);
        if (!snapshot_) {
            unchanged_incomplete_.reset();
        } else if (!unchanged_incomplete_) {
            unchanged_incomplete_ = snapshot_->incomplete;
        }
    }
    changed_.notify_all();
}

std::optional<SnapshotInMaking::Listed> SnapshotInMaking::wait_listed() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || listed_.has_value(); });
    return listed_;
}

std::optional<bool> SnapshotInMaking::wait_unchanged_incomplete() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || unchanged_incomplete_.has_value(); });
    if (finished_ && !snapshot_) return std::nullopt;
    return unchanged_incomplete_;
}

std::shared_ptr<const WorkspaceSnapshot> SnapshotInMaking::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_; });
    return snapshot_;
}

bool WorkspaceFileChange::is_real_change() const {
    if (before.has_value() != after.has_value()) return true;
    if (before && after) return before->hash != after->hash;
    return false;
}

namespace workspace_snapshot {

namespace {

using platform::UniqueFd;

using common::text::iequals_ascii;

bool skipped_any_kind(std::string_view name) {
    return iequals_ascii(name, ".git") || iequals_ascii(name, ".brelk");
}

bool skipped_directory(std::string_view name) {
    for (const char* n : {".vs", "bin", "obj", "node_modules", "__pycache__"}) {
        if (iequals_ascii(name, n)) return true;
    }
    return false;
}

using Listed = ListedEntry;

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// File times tick coarsely; a file changed this close to a snapshot is read again.
constexpr std::int64_t stamp_trust_margin_ns = 100'000'000;

// Fewer files than this are read while the snapshot is taken, however settled.
constexpr std::size_t kDeferReadsFrom = 1000;

}  // namespace

bool unchanged_since(const BaselineEntry& entry, const WalkedFile& file, std::int64_t snapshot_taken_at) {
    return (entry.hashed || entry.late) && entry.stamp && file.stamp && *entry.stamp == *file.stamp &&
           entry.stamp->changed_ns + stamp_trust_margin_ns < snapshot_taken_at;
}

namespace {

std::string display_name(const std::string& raw) {
    if (common::text::is_valid_utf8(raw)) return raw;
    return common::text::sanitize_utf8(raw);
}

// A folder still to list: opened from its parent's descriptor by name, so a link
// put anywhere on its path is never followed. Only the parents of pending folders
// stay open, which a depth-first walk keeps to one path of the tree.
struct Pending {
    std::string rel;
    std::shared_ptr<const UniqueFd> parent;  // none for the root, or when the parent was not opened
    std::string name;                        // the name in the parent; the full path for the root
    std::shared_ptr<const WalkedFolder> parent_folder;  // none for the root
    // Which folder it is, when the parent's listing was kept: the name still leads there.
    std::optional<FolderId> known;
};

void set_cut(WalkFlags& f) {
    f.cut = true;
    f.incomplete = true;
}

bool read_exact(int fd, char* out, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, out, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// True when one more read reports the end of the file.
bool at_eof(int fd) {
    char c;
    while (true) {
        const ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        return r == 0;
    }
}

bool same_stamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

bool is_text(std::string_view content) {
    return content.find('\0') == std::string_view::npos && common::text::is_valid_utf8(content);
}

// Reserves n bytes of a shared budget; false when it does not hold them.
bool reserve(std::atomic<std::uint64_t>& budget, std::uint64_t n) {
    auto cur = budget.load();
    while (true) {
        if (n > cur) return false;
        if (budget.compare_exchange_weak(cur, cur - n)) return true;
    }
}

namespace {

unsigned snapshot_parallelism();

// Threads for reading the chosen files: one for a few files or for more bytes than a
// snapshot hashes, else one per processor up to four.
unsigned workers_for(const std::vector<WalkedFile>& files, const std::vector<std::size_t>& chosen) {
    if (chosen.size() < 64) return 1;
    std::uint64_t total = 0;
    for (const std::size_t i : chosen) {
        const std::uint64_t size = files[i].size;
        total = (total + size < total) ? UINT64_MAX : total + size;
        if (total > hash_budget) return 1;
    }
    return snapshot_parallelism();
}

bool abandoned(const std::atomic<bool>* abandon) {
    return abandon != nullptr && abandon->load(std::memory_order_relaxed);
}

std::unexpected<Error> abandoned_error() { return fail(ErrorKind::Cancelled, "the snapshot was abandoned"); }

// Runs work(k, state) for every k below count on `threads` threads, this one among them, each
// with a State of its own, each taking the next k until none is left or `abandon` is set.
// Fails once a thread failed.
template <class State, class Work>
Status spread_over_threads(std::size_t count, unsigned threads, const std::atomic<bool>* abandon, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto serve = [&] {
        try {
            State state;
            for (std::size_t k = next.fetch_add(1); k < count && !failed && !abandoned(abandon); k = next.fetch_add(1))
                work(k, state);
        } catch (...) {
            failed = true;
        }
    };
    {
        std::vector<std::jthread> helpers;
        if (threads > 1) helpers.reserve(threads - 1);
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(serve);
        serve();
    }
    if (failed) return fail(ErrorKind::Internal, "a snapshot worker thread failed");
    return {};
}

// As many threads as the snapshot uses, where each gets at least `per_thread` of `count` pieces.
unsigned threads_for(std::size_t count, std::size_t per_thread) {
    return static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(snapshot_parallelism(), count / std::max<std::size_t>(per_thread, 1))));
}

// Pieces of work that need nothing of their own on each thread.
struct NoState {};

}  // namespace

// Runs work(index, reader, budget) over the chosen files on one or several threads. Once
// `abandon` is set no further file is taken and the whole operation fails.
Status for_each_file(const std::vector<WalkedFile>& files, const std::vector<std::size_t>& chosen,
                     const std::function<void(std::size_t, Reader&, std::uint64_t&)>& work,
                     const std::atomic<bool>* abandon) {
    const unsigned workers = workers_for(files, chosen);
    if (workers <= 1) {
        Reader reader;
        std::uint64_t budget = hash_budget;
        for (const std::size_t i : chosen) {
            if (abandoned(abandon)) return abandoned_error();
            work(i, reader, budget);
        }
        return {};
    }
    auto status = spread_over_threads<Reader>(chosen.size(), workers, abandon, [&](std::size_t n, Reader& reader) {
        // Each file gets a budget of its own on the parallel path.
        std::uint64_t budget = hash_budget;
        work(chosen[n], reader, budget);
    });
    if (!status) return status;
    if (abandoned(abandon)) return abandoned_error();
    return {};
}

std::string hash_hex_upper(const Digest& digest) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(64);
    for (const unsigned char b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

int FolderOpener::open(const WalkedFolder& folder) {
    std::vector<const WalkedFolder*> path;
    for (const WalkedFolder* f = &folder; f != nullptr; f = f->parent.get()) path.push_back(f);
    std::reverse(path.begin(), path.end());
    std::size_t kept = 0;
    while (kept < path.size() && kept < open_.size() && open_[kept].first == path[kept]) ++kept;
    open_.resize(kept);
    for (std::size_t i = kept; i < path.size(); ++i) {
        const WalkedFolder& f = *path[i];
        UniqueFd fd(i == 0 ? ::open(f.name.c_str(), kFolderFlags)
                           : ::openat(open_.back().second.get(), f.name.c_str(), kFolderFlags));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != f.device ||
            static_cast<std::uint64_t>(st.st_ino) != f.inode) {
            return -1;
        }
        open_.emplace_back(&f, std::move(fd));
    }
    return open_.empty() ? -1 : open_.back().second.get();
}

namespace {

// One folder's entries as the walk needs them, in directory order. Reading stops
// after `cap` entries (more than any budget can take) or at the first entry whose
// type cannot be read (`failed`).
struct Listing {
    std::shared_ptr<const UniqueFd> fd;  // the open folder, for opening its subfolders
    bool unopened = false;               // missing, not a folder, a link or unreadable
    bool failed = false;
    std::uint64_t device = 0;            // which folder was listed
    std::uint64_t inode = 0;
    std::shared_ptr<const FolderEntries> entries = std::make_shared<const FolderEntries>();
    bool kept = false;  // the entries were kept from an earlier walk, not read
};

// One entry of the open folder as a walk lists it: none for a link. Regular files need
// their size and times, folders their numbers (a walk keeping the listing knows its
// subfolders without opening them). The error is the system's, when it cannot be looked at.
std::expected<std::optional<Listed>, int> look_at(int folder_fd, std::string name) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::nullopt;  // links are never followed nor counted
    Listed item;
    item.name = std::move(name);
    item.is_dir = S_ISDIR(st.st_mode);
    item.is_regular = S_ISREG(st.st_mode);
    item.size = item.is_regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (item.is_regular) item.stamp = stamp_of(st);
    if (item.is_dir) item.folder = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return item;
}

bool by_name(const Listed& a, const Listed& b) { return a.name < b.name; }

// The folder's entries sorted by name, read from the open folder. Reading stops after
// `cap` entries or at the first entry whose type cannot be read (`failed`).
FolderEntries read_entries(int folder_fd, std::size_t cap, bool& unopened, bool& failed) {
    FolderEntries entries;
    const int dup_fd = ::dup(folder_fd);
    DIR* d = dup_fd < 0 ? nullptr : ::fdopendir(dup_fd);
    if (d == nullptr) {
        if (dup_fd >= 0) ::close(dup_fd);
        unopened = true;
        return entries;
    }
    while (entries.size() < cap) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) failed = true;
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_LNK) continue;
        auto item = look_at(folder_fd, std::string(name));
        if (!item) {
            failed = true;
            break;
        }
        if (*item) entries.push_back(std::move(**item));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), by_name);
    return entries;
}

// The kept entries with the named ones looked at again: the folder's listing now. None
// when an entry cannot be looked at, or when reading the folder afresh costs less.
std::optional<FolderEntries> updated_entries(int folder_fd, const FolderEntries& kept,
                                             const std::vector<std::string>& names, std::size_t cap) {
    if (names.size() * 2 > kept.size()) return std::nullopt;
    FolderEntries entries = kept;
    for (const std::string& name : names) {
        auto item = look_at(folder_fd, name);
        if (!item && item.error() != ENOENT) return std::nullopt;
        const auto at = std::lower_bound(entries.begin(), entries.end(), name,
                                         [](const Listed& e, const std::string& n) { return e.name < n; });
        const bool listed = at != entries.end() && at->name == name;
        if (item && *item) {
            if (listed) {
                *at = std::move(**item);
            } else {
                entries.insert(at, std::move(**item));
            }
        } else if (listed) {
            entries.erase(at);  // gone, or a link now
        }
    }
    if (entries.size() >= cap) return std::nullopt;
    return entries;
}

// Opens the folder, from its parent's descriptor or, when the parent was not opened, from
// the workspace folder down through `opener`, and lists it.
Listing list_folder(const Pending& dir, std::size_t cap, FolderListings* listings, FolderOpener* opener) {
    Listing out;
    int parent_fd = -1;
    if (dir.parent) {
        parent_fd = dir.parent->get();
    } else if (dir.parent_folder && opener != nullptr) {
        parent_fd = opener->open(*dir.parent_folder);
    }
    if (dir.parent_folder && parent_fd < 0) {
        out.unopened = true;
        return out;
    }
    out.fd = std::make_shared<const UniqueFd>(dir.parent_folder ? ::openat(parent_fd, dir.name.c_str(), kFolderFlags)
                                                                : ::open(dir.name.c_str(), kFolderFlags));
    struct stat folder {};
    if (out.fd->get() < 0 || ::fstat(out.fd->get(), &folder) != 0) {
        out.unopened = true;
        return out;
    }
    out.device = static_cast<std::uint64_t>(folder.st_dev);
    out.inode = static_cast<std::uint64_t>(folder.st_ino);
    const FolderId id{out.device, out.inode};
    if (listings != nullptr) {
        if (auto kept = listings->find(id)) {
            out.entries = std::move(kept);
            out.kept = true;
            return out;
        }
        if (const auto changed = listings->changed_entries(id)) {
            if (auto entries = updated_entries(out.fd->get(), *changed->entries, changed->names, cap)) {
                auto shared = std::make_shared<const FolderEntries>(std::move(*entries));
                listings->keep(changed->ticket, id, shared);
                out.entries = std::move(shared);
                return out;
            }
        }
    }
    // Watched before it is read, so a change made while reading is not missed.
    const auto ticket = listings != nullptr ? listings->watch(out.fd->get(), id) : std::nullopt;
    auto entries = std::make_shared<const FolderEntries>(read_entries(out.fd->get(), cap, out.unopened, out.failed));
    if (out.unopened) return out;
    // A listing cut at the cap makes every walk that meets it stop there, as reading the
    // folder again would: it is kept as long as the folder does not change at all.
    if (ticket && !out.failed) listings->keep(*ticket, id, entries, entries->size() >= cap);
    out.entries = std::move(entries);
    return out;
}

// Lists folders ahead of the walk on a few threads, most recently asked first (the
// order a depth-first walk takes them in). The walk takes each listing when it gets
// to the folder; one no thread has started yet it lists itself. Listing is most of a
// walk's time (a stat per file), and folders list independently.
class Prefetcher {
  public:
    class Job {
      public:
        explicit Job(Pending dir) : dir_(std::move(dir)) {}

      private:
        friend class Prefetcher;
        enum class State { Queued, Running, Done };
        Pending dir_;
        std::mutex mutex_;
        std::condition_variable done_;
        State state_ = State::Queued;
        Listing listing_;
    };

    Prefetcher(unsigned threads, FolderListings* listings) : listings_(listings) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { serve(stop); });
    }
    ~Prefetcher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // jthreads join here; a listing in progress finishes first.
    }
    Prefetcher(const Prefetcher&) = delete;
    Prefetcher& operator=(const Prefetcher&) = delete;

    std::shared_ptr<Job> submit(Pending dir) {
        auto job = std::make_shared<Job>(std::move(dir));
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(job);
        }
        wake_.notify_one();
        return job;
    }

    Listing take(Job& job) {
        std::unique_lock lock(job.mutex_);
        if (job.state_ == Job::State::Queued) {
            job.state_ = Job::State::Running;
            lock.unlock();
            return list_folder(job.dir_, kCap, listings_, nullptr);
        }
        // While another thread lists it, the walking thread lists the folders queued next
        // rather than wait idle.
        while (job.state_ != Job::State::Done) {
            lock.unlock();
            const bool listed_one = list_next();
            lock.lock();
            if (!listed_one) {
                job.done_.wait(lock, [&] { return job.state_ == Job::State::Done; });
            }
        }
        Listing listing = std::move(job.listing_);
        lock.unlock();
        {
            std::lock_guard own(mutex_);
            --ahead_;
        }
        wake_.notify_all();
        return listing;
    }

  private:
    // Lists the job and leaves the listing for the walk to take.
    void run(Job& job) {
        {
            std::lock_guard lock(job.mutex_);
            if (job.state_ != Job::State::Queued) return;  // the walk took it itself
            job.state_ = Job::State::Running;
        }
        Listing listing = list_folder(job.dir_, kCap, listings_, nullptr);
        {
            std::lock_guard lock(mutex_);
            ++ahead_;  // before the walk can see it done and count it off
        }
        {
            std::lock_guard lock(job.mutex_);
            job.listing_ = std::move(listing);
            job.state_ = Job::State::Done;
        }
        job.done_.notify_all();
    }

    // Lists the folder queued last, when one is and not too many wait listed already;
    // false when there was none to list.
    bool list_next() {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || ahead_ >= kAhead) return false;
            job = std::move(queue_.back());
            queue_.pop_back();
        }
        run(*job);
        return true;
    }

    void serve(const std::stop_token&) {
        while (true) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex_);
                // Listings wait with their folder open: only so many run ahead of the walk.
                wake_.wait(lock, [&] { return stopping_ || (!queue_.empty() && ahead_ < kAhead); });
                if (stopping_) return;
                job = std::move(queue_.back());
                queue_.pop_back();
            }
            run(*job);
        }
    }

  public:
    static constexpr std::size_t kCap = entry_budget + 1;

  private:
    static constexpr std::size_t kAhead = 64;
    FolderListings* const listings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Job>> queue_;
    std::size_t ahead_ = 0;  // listings done by the threads and not yet taken
    bool stopping_ = false;
    std::vector<std::jthread> threads_;  // last: joined before the queue goes
};

// Threads that read for a snapshot, the caller's included: the processors, at most four.
unsigned snapshot_parallelism() { return std::min(platform::processor_count(), 4u); }

// Helpers that list ahead of the walking thread: one per other processor, at most four.
unsigned prefetch_threads() { return std::min(platform::processor_count(), 5u) - 1; }

// The workspace path of an entry a walk takes from the folder at `dir_rel`; none for one
// it skips.
std::optional<std::string> taken_path(const Listed& item, const std::string& dir_rel,
                                      const WorkspaceExclusions& exclusions) {
    if (skipped_any_kind(item.name)) return std::nullopt;
    if (item.is_dir && skipped_directory(item.name)) return std::nullopt;
    const std::string name = display_name(item.name);
    std::string rel = dir_rel.empty() ? name : dir_rel + "/" + name;
    // The folders above were walked into, so none of them is ignored: only the entry
    // itself can be.
    if (exclusions.ignored_files.contains(rel) || exclusions.ignored_dirs.contains(rel)) return std::nullopt;
    return rel;
}

// The files and subfolders a walk takes from one listed folder, added to `files` and
// `subfolders`; false when an entry lies outside the shape filter.
bool take_entries(const FolderEntries& listed, const std::string& dir_rel,
                  const std::shared_ptr<const WalkedFolder>& folder, const WorkspaceExclusions& exclusions,
                  const ShapeFilter* shape_filter, std::vector<WalkedFile>& files,
                  std::vector<SubFolder>& subfolders) {
    for (const Listed& item : listed) {
        auto taken = taken_path(item, dir_rel, exclusions);
        if (!taken) continue;
        std::string& rel = *taken;
        if (item.is_dir) {
            if (shape_filter && !shape_filter->dirs.contains(rel)) return false;
            subfolders.push_back({item.name, std::move(rel), item.folder});
        } else if (item.is_regular) {
            if (shape_filter && !shape_filter->files.contains(rel)) return false;
            files.push_back({std::move(rel), std::string(), item.size, item.stamp, folder, item.name});
        }
        // Sockets, pipes and devices are counted but never read.
    }
    return true;
}

// The rules every walk keeps for the folders it reaches. A folder it cannot see cuts it
// there, and its folders no longer tell whether the tree changed. A folder holding more
// entries than the walk's budget has left cuts it and ends it; the folder stays among the
// walked ones, so a later walk of the same folders stops at the same place. Every other
// folder's entries count against the budget and are taken into a group of its own.
class WalkRules {
public:
    WalkRules(WalkResult& result, std::shared_ptr<WalkedFolders> walked)
        : result_(result), walked_(std::move(walked)) {}

    void unseen() {
        set_cut(result_.flags);
        cut_unseen_ = true;
    }

    // True, with the walk cut, when the folder's entries pass the budget left.
    bool over_budget(FolderId id, const std::shared_ptr<const FolderEntries>& entries) {
        if (entries->size() <= budget_) return false;
        set_cut(result_.flags);
        if (walked_) walked_->folders.emplace_back(id, entries);
        return true;
    }

    // Counts the entries of a folder within the budget and keeps it among the walked
    // folders; its group starts at the files taken so far.
    WalkedGroup admit(std::string rel, std::shared_ptr<const WalkedFolder> folder, FolderId id,
                      const std::shared_ptr<const FolderEntries>& entries) {
        budget_ -= entries->size();
        if (walked_) {
            if (walked_->folders.empty()) walked_->root = id;
            walked_->folders.emplace_back(id, entries);
        }
        return WalkedGroup{std::move(rel), std::move(folder), id, entries, nullptr,
                           result_.files.size(), result_.files.size(), {}};
    }

    // Takes the group's files and subfolders; false, with the walk stopped, when an entry
    // lies outside the shape filter.
    bool take(WalkedGroup& group, const WorkspaceExclusions& exclusions, const ShapeFilter* shape_filter) {
        if (!take_entries(*group.listing, group.rel, group.folder, exclusions, shape_filter, result_.files,
                          group.subfolders)) {
            result_.flags.left_shape = true;
            return false;
        }
        group.end_file = result_.files.size();
        return true;
    }

    // The walked folders go into the result, unless a folder was unseen.
    void finish() {
        if (walked_ && !cut_unseen_ && !walked_->folders.empty()) result_.walked = std::move(walked_);
    }

private:
    WalkResult& result_;
    std::shared_ptr<WalkedFolders> walked_;
    std::uint64_t budget_ = entry_budget;
    bool cut_unseen_ = false;
};

}  // namespace

WalkResult walk(const fs::path& root, const WorkspaceExclusions& exclusions,
                const ShapeFilter* shape_filter, PathSet* collect_dirs, FolderListings* listings,
                const WorkspaceSnapshot* same_as) {
    WalkResult result;
    if (listings != nullptr) listings->refresh();
    struct Next {
        Pending dir;
        std::shared_ptr<Prefetcher::Job> job;  // none: listed when taken
        std::shared_ptr<const FolderEntries> kept;  // its kept listing: neither it nor its parent is opened
    };
    std::vector<Next> stack;
    stack.push_back({{std::string(), nullptr, root.string(), nullptr, std::nullopt}, nullptr, nullptr});
    // Opens folders whose parents were not opened, from the workspace folder down.
    FolderOpener opener;
    std::optional<Prefetcher> prefetcher;  // started once the tree has more than one folder
    std::shared_ptr<WalkedFolders> walked;
    if (listings != nullptr) walked = std::make_shared<WalkedFolders>();
    // A walk against a snapshot mostly meets the folders it has.
    if (same_as != nullptr) {
        result.groups.reserve(same_as->parts.size());
        if (walked) walked->folders.reserve(same_as->parts.size());
    }
    // A walk cut only by its entry budget stops where it did as long as the folders it
    // listed stay the same, so its folders still tell whether the tree changed.
    WalkRules rules(result, std::move(walked));

    while (!stack.empty()) {
        Next next = std::move(stack.back());
        stack.pop_back();
        const Pending& dir = next.dir;
        Listing listing;
        if (next.kept) {
            listing.device = dir.known->device;
            listing.inode = dir.known->inode;
            listing.entries = std::move(next.kept);
            listing.kept = true;
        } else if (next.job) {
            listing = prefetcher->take(*next.job);
        } else {
            listing = list_folder(dir, Prefetcher::kCap, listings, &opener);
        }
        next.job.reset();
        if (listing.unopened) {
            // Missing, not a folder, a link or unreadable: that part of the tree is unseen.
            rules.unseen();
            continue;
        }
        const FolderId id{listing.device, listing.inode};
        if (rules.over_budget(id, listing.entries)) {
            stack.clear();
            break;
        }
        if (listing.failed) {
            rules.unseen();
            continue;
        }
        const auto folder = std::make_shared<const WalkedFolder>(
            WalkedFolder{dir.parent_folder, dir.name, listing.device, listing.inode});
        WalkedGroup group = rules.admit(std::move(next.dir.rel), folder, id, listing.entries);
        if (same_as != nullptr && listing.kept) {
            if (const auto it = same_as->part_index.find(group.rel); it != same_as->part_index.end()) {
                const auto& part = same_as->parts[it->second];
                if (part->settled && part->id == id && part->listing == listing.entries) group.same_as = part;
            }
        }
        if (!group.same_as && !rules.take(group, exclusions, shape_filter)) return result;
        // A folder still as its part goes on into the part's subfolders, without a copy.
        const std::vector<SubFolder>& subfolders = group.same_as ? group.same_as->subfolders : group.subfolders;
        const std::size_t first_child = stack.size();
        std::size_t to_list = 0;
        for (const SubFolder& sub : subfolders) {
            if (collect_dirs) collect_dirs->insert(sub.rel);
            // The listing is the folder as it is now, or as it was while nothing was renamed,
            // replaced or deleted in it since: its subfolders are the folders it names, and
            // one whose listing is kept too need not be opened.
            Next child{{sub.rel, listing.fd, sub.name, folder, sub.id}, nullptr, nullptr};
            if (listings != nullptr && sub.id) child.kept = listings->find(*sub.id);
            if (!child.kept) to_list += 1;
            stack.push_back(std::move(child));
        }
        result.groups.push_back(std::move(group));
        // Subfolders to be read are listed ahead, in the order the walk will take them.
        if (to_list > 1 && !prefetcher) {
            if (const unsigned n = prefetch_threads(); n > 0) prefetcher.emplace(n, listings);
        }
        if (prefetcher) {
            for (std::size_t i = first_child; i < stack.size(); ++i) {
                if (!stack[i].job && !stack[i].kept && stack[i].dir.parent) {
                    stack[i].job = prefetcher->submit(stack[i].dir);
                }
            }
        }
    }
    rules.finish();
    return result;
}

namespace {

// The file opened where the walk found it, through the walk's folders.
UniqueFd open_walked_file(const WalkedFile& file, FolderOpener& folders) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    if (!file.folder) return UniqueFd(::open(file.full_path.c_str(), kFlags));
    const int folder = folders.open(*file.folder);
    if (folder < 0) return UniqueFd();
    return UniqueFd(::openat(folder, file.name.c_str(), kFlags));
}

}  // namespace

FileRead read_with(const WalkedFile& file, std::vector<char>& buffer, std::uint64_t& budget,
                   FolderOpener& folders) {
    FileRead out;
    if (file.size > max_file_size || file.size > budget) return out;
    const UniqueFd fd = open_walked_file(file, folders);
    if (fd.get() < 0) return out;
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return out;
    const auto size = static_cast<std::uint64_t>(before.st_size);
    if (size > max_file_size || size > budget) return out;
    out.stamp = stamp_of(before);

    if (buffer.size() < read_buffer_size) buffer.resize(read_buffer_size);
    if (size == 0) {
        if (!at_eof(fd.get())) return out;
        out.kind = FileReadKind::Full;
        SHA256(nullptr, 0, out.digest.data());
        out.length = 0;
    } else if (size < kept_content_limit) {
        std::uint64_t got = 0;
        while (got < size) {
            const ssize_t r = ::read(fd.get(), buffer.data() + got, size + 1 - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                return out;
            }
            if (r == 0) return out;
            got += static_cast<std::uint64_t>(r);
        }
        if (got > size) return out;  // the file grew
        budget -= size;
        SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), size, out.digest.data());
        out.kind = FileReadKind::Full;
        out.length = size;
    } else if (size == kept_content_limit) {
        if (!read_exact(fd.get(), buffer.data(), size) || !at_eof(fd.get())) return out;
        budget -= size;
        SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), size, out.digest.data());
        out.kind = FileReadKind::Full;
        out.length = size;
    } else {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return out;
        std::uint64_t left = size;
        while (left > 0) {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!read_exact(fd.get(), buffer.data(), chunk)) return out;
            EVP_DigestUpdate(ctx.get(), buffer.data(), chunk);
            budget -= chunk;
            left -= chunk;
        }
        if (!at_eof(fd.get())) return out;
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), out.digest.data(), &len);
        out.kind = FileReadKind::HashedOnly;
        out.length = 0;
    }
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0 || !same_stamp(before, after)) {
        out = FileRead{};
    }
    return out;
}

FileRead read_file(const WalkedFile& file, std::vector<char>& buffer, std::uint64_t& budget) {
    FolderOpener folders;
    return read_with(file, buffer, budget, folders);
}

unsigned worker_count(const std::vector<WalkedFile>& files) {
    std::vector<std::size_t> all(files.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return workers_for(files, all);
}

namespace {

// One file read for a snapshot: its digest and, for a small text the budget holds, its text
// in the store. Not `hashed` when it could not be read (`incomplete` is set then).
BaselineEntry read_entry(const WalkedFile& file, Reader& reader, std::uint64_t& budget,
                         std::atomic<std::uint64_t>& text_budget, PreviewStore& preview_store,
                         std::atomic<bool>& incomplete) {
    std::vector<char>& buffer = reader.buffer;
    BaselineEntry entry;
    const FileRead read = read_with(file, buffer, budget, reader.folders);
    if (read.kind == FileReadKind::Unreadable) {
        incomplete = true;
        return entry;
    }
    entry.hashed = true;
    entry.digest = read.digest;
    entry.stamp = read.stamp;
    if (read.kind == FileReadKind::Full) {
        const std::uint64_t len = read.length;
        const std::string_view content(buffer.data(), len);
        if (len == 0) {
            entry.text = TextRef{0, 0, read.digest};
        } else if (is_text(content) && reserve(text_budget, len)) {
            // A text the store has already comes back as it is, without a write;
            // whatever it holds under this digest is this content, a text.
            if (auto stored = preview_store.store(read.digest, content)) {
                entry.text = stored;
            } else {
                text_budget += len;
            }
        }
    }
    return entry;
}

// Whether a file listed so can be read after the snapshot: it had last changed well before
// `taken_at`, so any later change moves its stamp.
bool settled_at(const WalkedFile& file, std::int64_t taken_at) {
    return file.stamp && file.size <= max_file_size && file.stamp->changed_ns + stamp_trust_margin_ns < taken_at;
}

// The walk with every folder's files listed, those of folders it found still as a part too.
WalkResult with_all_files(const WalkResult& walked, const WorkspaceExclusions& exclusions) {
    WalkResult out;
    out.flags = walked.flags;
    out.walked = walked.walked;
    out.files.reserve(walked.files.size());
    for (const WalkedGroup& group : walked.groups) {
        WalkedGroup expanded = group;
        expanded.first_file = out.files.size();
        if (group.same_as) {
            take_entries(*group.listing, group.rel, group.folder, exclusions, nullptr, out.files,
                         expanded.subfolders);
            expanded.same_as = nullptr;
        } else {
            out.files.insert(out.files.end(), walked.files.begin() + static_cast<std::ptrdiff_t>(group.first_file),
                             walked.files.begin() + static_cast<std::ptrdiff_t>(group.end_file));
        }
        expanded.end_file = out.files.size();
        out.groups.push_back(std::move(expanded));
    }
    return out;
}

}  // namespace

Status build_baseline(WorkspaceSnapshot& snapshot, const WalkResult& walked, PreviewStore& preview_store,
                      const WorkspaceSnapshot* earlier, const std::atomic<bool>* abandon, bool defer_settled,
                      const EarlyReads* early) {
    if (snapshot.taken_at_ns == 0) snapshot.taken_at_ns = now_ns();
    // With early reads the caller took the store's generation before them.
    if (early == nullptr) snapshot.store_generation = preview_store.generation();
    // The earlier snapshot's texts need no look-up while the store has let none go since.
    const bool earlier_texts_kept = earlier != nullptr && earlier->store_generation == snapshot.store_generation;

    // A part is shared as it is when its texts are all still in the store, fit the budget,
    // and no other folder shares its path as shown; otherwise its files are taken one by one.
    if (std::any_of(walked.groups.begin(), walked.groups.end(),
                    [](const WalkedGroup& g) { return g.same_as != nullptr; })) {
        std::vector<std::string_view> paths;
        paths.reserve(walked.groups.size());
        std::uint64_t shared_text = 0;
        bool share = earlier_texts_kept;
        for (const WalkedGroup& group : walked.groups) {
            paths.push_back(group.rel);
            if (!group.same_as || !share) continue;
            shared_text += group.same_as->text_bytes;
            const auto it = earlier->part_index.find(group.rel);
            if (it == earlier->part_index.end() || earlier->parts[it->second] != group.same_as) share = false;
        }
        std::sort(paths.begin(), paths.end());
        if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) share = false;
        if (!share || shared_text > snapshot.text_budget) {
            return build_baseline(snapshot, with_all_files(walked, snapshot.exclusions), preview_store, earlier,
                                  abandon, defer_settled, early);
        }
    }

    const std::vector<WalkedFile>& files = walked.files;
    std::vector<BaselineEntry> results(files.size());
    std::atomic<std::uint64_t> text_budget{snapshot.text_budget};
    std::atomic<bool> incomplete{false};

    // A file an earlier snapshot left to be read later: its read when it is done, else the
    // same file still to be read (by that snapshot's reader).
    auto late_read = [&](const BaselineEntry& found, BaselineEntry& entry) {
        if (const auto read = found.late->done()) {
            std::optional<TextRef> text = read->text;
            if (read->text && read->text->length > 0) {
                text = read->store_generation == preview_store.generation() ? read->text
                                                                             : preview_store.lookup(read->digest);
                if (!text) return false;  // the store let it go: read the file again
                if (!reserve(text_budget, text->length)) text.reset();
            }
            entry.hashed = true;
            entry.digest = read->digest;
            entry.stamp = found.stamp;
            entry.text = text;
            return true;
        }
        if (found.late->lost()) return false;
        entry.stamp = found.stamp;
        entry.late = found.late;
        return true;
    };

    // The earlier read of an unchanged file, with its text still in the store.
    auto earlier_read = [&](const WalkedFile& file, BaselineEntry& entry) {
        if (earlier == nullptr) return false;
        const BaselineEntry* found = earlier->find(file.path);
        if (found == nullptr || !unchanged_since(*found, file, earlier->taken_at_ns)) return false;
        if (found->late) return late_read(*found, entry);
        const BaselineEntry& known = *found;
        std::optional<TextRef> text;
        if (known.text && known.text->length > 0 && earlier_texts_kept) {
            if (reserve(text_budget, known.text->length)) text = known.text;
        } else if (known.text && known.text->length > 0) {
            const auto stored = preview_store.lookup(known.digest);
            if (!stored) return false;  // the store let it go: read the file again
            if (reserve(text_budget, stored->length)) text = stored;
        } else {
            text = known.text;
        }
        entry.hashed = true;
        entry.digest = known.digest;
        entry.stamp = known.stamp;
        entry.text = text;
        return true;
    };

    // A file read while the folders were listed.
    auto early_read = [&](const WalkedFile& file, BaselineEntry& entry) {
        if (early == nullptr) return false;
        const auto it = early->find(file.path);
        if (it == early->end()) return false;
        entry = it->second;
        if (!entry.hashed) incomplete = true;  // unreadable then
        if (entry.text && entry.text->length > 0 && !reserve(text_budget, entry.text->length)) entry.text.reset();
        return true;
    };

    // Files unchanged since the earlier snapshot cost no read: only the others go to the readers.
    std::vector<std::size_t> to_read;
    for (const WalkedGroup& group : walked.groups) {
        if (group.same_as) {
            text_budget -= group.same_as->text_bytes;
            continue;
        }
        for (std::size_t i = group.first_file; i < group.end_file; ++i) {
            if (!earlier_read(files[i], results[i]) && !early_read(files[i], results[i])) to_read.push_back(i);
        }
    }
    // Many files to read: those last changed well before now keep their content until
    // their stamp moves, so they are read after the snapshot, and only the others now.
    if (defer_settled && (early != nullptr || to_read.size() >= kDeferReadsFrom)) {
        // Spread over a few threads: making a late read for each of many files is most of
        // what a snapshot ahead costs after its walk.
        constexpr std::size_t kSlice = 512;
        auto defer = [&](std::size_t slice) {
            const std::size_t end = std::min(to_read.size(), (slice + 1) * kSlice);
            for (std::size_t k = slice * kSlice; k < end; ++k) {
                const std::size_t i = to_read[k];
                const WalkedFile& file = files[i];
                if (settled_at(file, snapshot.taken_at_ns)) {
                    results[i].stamp = file.stamp;
                    results[i].late = std::make_shared<LateRead>(file);
                }
            }
        };
        const std::size_t slices = (to_read.size() + kSlice - 1) / kSlice;
        if (auto s = spread_over_threads<NoState>(slices, threads_for(slices, 1), nullptr,
                                                  [&](std::size_t slice, NoState&) { defer(slice); });
            !s) {
            return s;
        }
        std::vector<std::size_t> now;
        snapshot.late.reserve(snapshot.late.size() + to_read.size());
        for (const std::size_t i : to_read) {
            if (results[i].late) {
                snapshot.late.push_back(results[i].late);
            } else if (early != nullptr) {
                // Listed before a command may have started and not read then: what it held
                // at the listing is not known.
                auto unknown = std::make_shared<LateRead>(files[i]);
                unknown->settle(std::nullopt);
                results[i].stamp = files[i].stamp;
                results[i].late = std::move(unknown);
            } else {
                now.push_back(i);
            }
        }
        to_read = std::move(now);
    }

    auto status = for_each_file(files, to_read, [&](std::size_t i, Reader& reader, std::uint64_t& budget) {
        results[i] = read_entry(files[i], reader, budget, text_budget, preview_store, incomplete);
    }, abandon);
    if (!status) return status;

    // One part per folder; folders sharing a path as shown make one part between them.
    std::vector<std::shared_ptr<FolderPart>> made(walked.groups.size());
    std::vector<std::vector<std::size_t>> groups_of(walked.groups.size());  // by part
    snapshot.parts.clear();
    snapshot.part_index.clear();
    snapshot.parts.reserve(walked.groups.size());
    snapshot.part_index.reserve(walked.groups.size());
    for (std::size_t g = 0; g < walked.groups.size(); ++g) {
        const WalkedGroup& group = walked.groups[g];
        if (group.same_as) {
            snapshot.part_index.emplace(group.rel, snapshot.parts.size());
            snapshot.parts.push_back(group.same_as);
            continue;
        }
        std::size_t at = 0;
        if (const auto it = snapshot.part_index.find(group.rel); it != snapshot.part_index.end()) {
            at = it->second;
            FolderPart& part = *made[at];
            part.listing = nullptr;
            part.settled = false;
            part.subfolders.insert(part.subfolders.end(), group.subfolders.begin(), group.subfolders.end());
        } else {
            at = snapshot.parts.size();
            auto part = std::make_shared<FolderPart>();
            part->rel = group.rel;
            part->id = group.id;
            part->listing = group.listing;
            part->subfolders = group.subfolders;
            part->settled = group.listing != nullptr;
            made[at] = part;
            snapshot.part_index.emplace(group.rel, at);
            snapshot.parts.push_back(std::move(part));
        }
        groups_of[at].push_back(g);
    }
    // Each part is filled by one thread, from its folders in walk order.
    const auto by_path = [](const auto& a, const auto& b) { return a.first < b.first; };
    const auto same_path = [](const auto& a, const auto& b) { return a.first == b.first; };
    auto fill = [&](std::size_t at) {
        if (!made[at]) return;
        FolderPart& part = *made[at];
        auto& entries = part.entries;
        std::size_t count = 0;
        for (const std::size_t g : groups_of[at]) count += walked.groups[g].end_file - walked.groups[g].first_file;
        entries.reserve(count);
        for (const std::size_t g : groups_of[at]) {
            const WalkedGroup& group = walked.groups[g];
            for (std::size_t i = group.first_file; i < group.end_file; ++i) {
                if (!unchanged_since(results[i], files[i], snapshot.taken_at_ns)) part.settled = false;
                entries.emplace_back(files[i].path, std::move(results[i]));
            }
        }
        // A folder's files come in name order already, unless folders share a path as shown.
        if (!std::is_sorted(entries.begin(), entries.end(), by_path)) {
            std::stable_sort(entries.begin(), entries.end(), by_path);
        }
        if (std::adjacent_find(entries.begin(), entries.end(), same_path) != entries.end()) {
            // Files whose names show the same: the last one read stands, as a look-up by path finds.
            std::vector<std::pair<std::string, BaselineEntry>> unique;
            unique.reserve(entries.size());
            for (auto& entry : entries) {
                if (!unique.empty() && unique.back().first == entry.first) {
                    unique.back() = std::move(entry);
                    part.settled = false;
                } else {
                    unique.push_back(std::move(entry));
                }
            }
            entries = std::move(unique);
        }
        part.text_bytes = 0;
        for (const auto& [path, entry] : entries) {
            if (entry.text) part.text_bytes += entry.text->length;
        }
    };
    if (files.size() >= kDeferReadsFrom) {
        if (auto s = spread_over_threads<NoState>(snapshot.parts.size(), threads_for(snapshot.parts.size(), 4), nullptr,
                                                  [&](std::size_t at, NoState&) { fill(at); });
            !s) {
            return s;
        }
    } else {
        for (std::size_t at = 0; at < snapshot.parts.size(); ++at) fill(at);
    }
    snapshot.text_budget = text_budget.load();
    if (incomplete) snapshot.incomplete = true;
    return {};
}

void read_late(const WorkspaceSnapshot& snapshot, PreviewStore& preview_store, const std::atomic<bool>* abandon) {
    std::vector<WalkedFile> files;
    std::vector<LateRead*> cells;
    files.reserve(snapshot.late.size());
    cells.reserve(snapshot.late.size());
    for (const auto& cell : snapshot.late) {
        if (cell->done() || cell->lost()) continue;
        files.push_back(cell->file());
        cells.push_back(cell.get());
    }
    std::vector<std::size_t> all(files.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::atomic<std::uint64_t> text_budget{snapshot.text_budget};
    (void)for_each_file(files, all, [&](std::size_t i, Reader& reader, std::uint64_t& budget) {
        LateRead& cell = *cells[i];
        if (!cell.claim()) return;  // read already, or given up
        const WalkedFile& file = files[i];
        const FileRead read = read_with(file, reader.buffer, budget, reader.folders);
        // Only a read that found the file as the snapshot saw it gives its content then.
        if (read.kind == FileReadKind::Unreadable || !file.stamp || read.stamp != *file.stamp) {
            cell.settle(std::nullopt);
            return;
        }
        SettledRead settled{read.digest, std::nullopt, preview_store.generation()};
        if (read.kind == FileReadKind::Full) {
            const std::string_view content(reader.buffer.data(), read.length);
            if (read.length == 0) {
                settled.text = TextRef{0, 0, read.digest};
            } else if (is_text(content) && reserve(text_budget, read.length)) {
                settled.text = preview_store.store(read.digest, content);
                if (!settled.text) text_budget += read.length;
            }
        }
        cell.settle(std::move(settled));
    }, abandon);
}

// Whether the tree is as the snapshot's walk found it: the workspace folder is the one it
// walked and change notification saw no change in any of its folders since.
bool tree_unchanged_since(const WalkedFolders* walked, const fs::path& root, FolderListings& listings) {
    if (walked == nullptr) return false;
    const UniqueFd fd(::open(root.c_str(), kFolderFlags));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return false;
    if (FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != walked->root) {
        return false;
    }
    return listings.unchanged_since(*walked);
}

bool tree_unchanged_since(const WorkspaceSnapshot& snapshot, const fs::path& root, FolderListings& listings) {
    return tree_unchanged_since(snapshot.walked.get(), root, listings);
}

namespace {

// A snapshot of what a walk under `shape` found; none when its files could not be taken.
std::shared_ptr<const WorkspaceSnapshot> snapshot_of(const std::shared_ptr<const TreeShape>& shape,
                                                     const WalkResult& walked, PreviewStore& preview_store,
                                                     const WorkspaceSnapshot* earlier,
                                                     const std::atomic<bool>* abandon, bool defer_settled) {
    auto snap = std::make_shared<WorkspaceSnapshot>();
    snap->exclusions = shape->exclusions;
    snap->shape_dirs = shape->dirs;
    snap->shape_files = shape->files;
    snap->text_budget = snapshot_text_budget;
    snap->cut = walked.flags.cut;
    snap->incomplete = walked.flags.incomplete;
    snap->walked = walked.walked;
    snap->shape = shape;
    if (!build_baseline(*snap, walked, preview_store, earlier, abandon, defer_settled)) return nullptr;
    return snap;
}

}  // namespace

std::shared_ptr<const PathSet> file_set(const std::vector<WalkedFile>& files) {
    auto set = std::make_shared<PathSet>();
    set->reserve(files.size());
    for (const auto& f : files) set->insert(f.path);
    return set;
}

namespace {

// Whether a walk under these rules skips the entry itself (its folder was walked into).
bool skipped_entry(const WorkspaceExclusions& exclusions, std::string_view rel) {
    return exclusions.ignored_files.contains(rel) || exclusions.ignored_dirs.contains(rel);
}

// Whether a walk under these rules never reaches the folder: it or a folder above it is skipped.
bool skipped_folder(const WorkspaceExclusions& exclusions, std::string_view rel) {
    if (rel.empty()) return false;
    if (skipped_entry(exclusions, rel)) return true;
    for (auto pos = rel.rfind('/'); pos != std::string_view::npos && pos > 0; pos = rel.rfind('/', pos - 1)) {
        if (skipped_entry(exclusions, rel.substr(0, pos))) return true;
    }
    return false;
}

// A walk made without ignore rules, cut down to what a walk under `exclusions` finds, with
// that walk's folders in `dirs`. None when the walk was cut: a walk that skips the ignored
// folders may see the whole tree, or stop elsewhere.
std::optional<WalkResult> without_ignored(WalkResult walked, const WorkspaceExclusions& exclusions, PathSet& dirs) {
    if (walked.flags.cut) return std::nullopt;
    const bool nothing_ignored = exclusions.ignored_files.empty() && exclusions.ignored_dirs.empty();
    // A whole walk lists each folder it entered once, in the order of its groups.
    if (walked.walked && walked.walked->folders.size() != walked.groups.size()) return std::nullopt;
    WalkResult out;
    out.flags = walked.flags;
    out.files.reserve(walked.files.size());
    out.groups.reserve(walked.groups.size());
    std::shared_ptr<WalkedFolders> folders;
    if (walked.walked) {
        folders = std::make_shared<WalkedFolders>();
        folders->root = walked.walked->root;
        folders->folders.reserve(walked.walked->folders.size());
    }
    for (std::size_t g = 0; g < walked.groups.size(); ++g) {
        WalkedGroup& group = walked.groups[g];
        if (!nothing_ignored && skipped_folder(exclusions, group.rel)) continue;
        const std::size_t first = out.files.size();
        for (std::size_t i = group.first_file; i < group.end_file; ++i) {
            WalkedFile& file = walked.files[i];
            if (nothing_ignored || !skipped_entry(exclusions, file.path)) out.files.push_back(std::move(file));
        }
        group.first_file = first;
        group.end_file = out.files.size();
        if (!nothing_ignored) {
            std::erase_if(group.subfolders, [&](const SubFolder& sub) { return skipped_entry(exclusions, sub.rel); });
        }
        for (const SubFolder& sub : group.subfolders) dirs.insert(sub.rel);
        if (folders) folders->folders.push_back(std::move(walked.walked->folders[g]));
        out.groups.push_back(std::move(group));
    }
    out.walked = std::move(folders);
    return out;
}

using ListingsById = std::unordered_map<FolderId, std::shared_ptr<const FolderEntries>, FolderIdHash>;

ListingsById listings_by_id(const WalkedFolders& listed) {
    ListingsById by_id;
    by_id.reserve(listed.folders.size());
    for (const auto& [id, entries] : listed.folders) by_id.emplace(id, entries);
    return by_id;
}

// Whether the walk under `exclusions` of the folders an earlier walk listed is cut: what
// `walk_listed` finds, from the folders alone. A walk is cut where it meets a folder it did
// not list, or once the folders it reaches hold more entries than it takes, in whatever
// order it takes them.
bool listed_walk_cut(const WalkedFolders& listed, const WorkspaceExclusions& exclusions) {
    const ListingsById by_id = listings_by_id(listed);
    std::vector<std::pair<std::string, FolderId>> stack{{std::string(), listed.root}};
    std::uint64_t budget = entry_budget;
    while (!stack.empty()) {
        const auto [rel, id] = std::move(stack.back());
        stack.pop_back();
        const auto found = by_id.find(id);
        if (found == by_id.end() || found->second->size() > budget) return true;
        budget -= found->second->size();
        for (const Listed& item : *found->second) {
            if (!item.is_dir) continue;
            auto taken = taken_path(item, rel, exclusions);
            if (!taken) continue;
            if (!item.folder) return true;
            stack.emplace_back(std::move(*taken), *item.folder);
        }
    }
    return false;
}

// The walk under `exclusions` of the folders an earlier walk listed, as it listed them,
// without reading any folder again; a folder it did not list is not seen.
WalkResult walk_listed(const fs::path& root, const WalkedFolders& listed, const WorkspaceExclusions& exclusions,
                       PathSet& dirs) {
    WalkResult result;
    const ListingsById by_id = listings_by_id(listed);
    struct Next {
        std::string rel;
        std::string name;
        std::shared_ptr<const WalkedFolder> parent;
        FolderId id;
    };
    std::vector<Next> stack;
    stack.push_back({std::string(), root.string(), nullptr, listed.root});
    auto walked = std::make_shared<WalkedFolders>();
    walked->root = listed.root;
    walked->folders.reserve(listed.folders.size());
    result.groups.reserve(listed.folders.size());
    WalkRules rules(result, std::move(walked));
    while (!stack.empty()) {
        Next next = std::move(stack.back());
        stack.pop_back();
        const auto found = by_id.find(next.id);
        if (found == by_id.end()) {
            rules.unseen();
            continue;
        }
        const std::shared_ptr<const FolderEntries>& entries = found->second;
        if (rules.over_budget(next.id, entries)) break;
        const auto folder = std::make_shared<const WalkedFolder>(
            WalkedFolder{std::move(next.parent), std::move(next.name), next.id.device, next.id.inode});
        WalkedGroup group = rules.admit(std::move(next.rel), folder, next.id, entries);
        rules.take(group, exclusions, nullptr);
        for (const SubFolder& sub : group.subfolders) {
            dirs.insert(sub.rel);
            if (!sub.id) {
                rules.unseen();
                continue;
            }
            stack.push_back({sub.rel, sub.name, folder, *sub.id});
        }
        result.groups.push_back(std::move(group));
    }
    rules.finish();
    return result;
}

// A snapshot taken ahead of the calls, once its folders are listed: it reads the files
// changed lately and tells so, and a command may run beside the rest of it.
struct ListingAhead {
    SnapshotInMaking* making = nullptr;
    PreviewStore* preview_store = nullptr;
    std::int64_t started_ns = 0;  // before the first folder was listed
    EarlyReads early;
    bool unreadable = false;  // one of the early reads failed
    bool told = false;
};

// Tells the snapshot in the making that every folder the walk reached is listed and
// watched, after reading the files that are not settled (any later change to the others
// moves their stamps). With `rules_final` the walk is the one under the ignore rules.
// Nothing is told of a small tree, or of a walk that missed a folder.
void tell_listed(const WalkResult& walked, ListingAhead& ahead, bool rules_final) {
    if (ahead.making == nullptr || !walked.walked || walked.files.size() < kDeferReadsFrom) return;
    const std::vector<WalkedFile>& files = walked.files;
    std::vector<std::size_t> recent;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!settled_at(files[i], ahead.started_ns)) recent.push_back(i);
    }
    std::vector<BaselineEntry> reads(recent.size());
    std::atomic<std::uint64_t> text_budget{snapshot_text_budget};
    std::atomic<bool> unreadable{false};
    const auto status = for_each_file(files, recent, [&](std::size_t i, Reader& reader, std::uint64_t& budget) {
        const auto at = std::lower_bound(recent.begin(), recent.end(), i) - recent.begin();
        reads[static_cast<std::size_t>(at)] =
            read_entry(files[i], reader, budget, text_budget, *ahead.preview_store, unreadable);
    });
    if (!status) return;
    ahead.early.reserve(recent.size());
    // Files whose names show the same: the last one read stands, as in the snapshot's parts.
    for (std::size_t k = 0; k < recent.size(); ++k) {
        ahead.early.insert_or_assign(files[recent[k]].path, std::move(reads[k]));
    }
    ahead.unreadable = unreadable.load();
    std::optional<bool> incomplete;
    if (rules_final) {
        incomplete = walked.flags.incomplete || ahead.unreadable;
    } else if (!walked.flags.cut && !ahead.unreadable) {
        // Every folder under the rules is among those listed.
        incomplete = false;
    }
    ahead.making->listed({walked.walked, incomplete});
    ahead.told = true;
    if (ahead.making->after_listed) ahead.making->after_listed();
}

// Whether a file of the walk could not be read early.
bool unreadable_early(const WalkResult& walked, const ListingAhead& ahead) {
    if (!ahead.unreadable) return false;
    return std::any_of(walked.files.begin(), walked.files.end(), [&](const WalkedFile& file) {
        const auto it = ahead.early.find(file.path);
        return it != ahead.early.end() && !it->second.hashed;
    });
}

// The ignore rules and the walk under them. In a repository git lists the ignored paths
// while the tree is walked without them; the walk is then cut down to what a walk under
// the rules finds, or, when it was cut, walked again under them (from the listings just
// kept, mostly). With `ahead`, the snapshot in the making is told once the folders are
// listed; from then on a command may be changing the tree, so the walk under the rules
// takes the folders as listed then.
WalkResult walk_with_rules(const fs::path& root, const ExclusionOptions& options, FolderListings& listings,
                           WorkspaceExclusions& exclusions, PathSet& dirs, ListingAhead* ahead) {
    if (!workspace_exclusions::fingerprint(root).repository_root) {
        exclusions = workspace_exclusions::load(root, options);
        auto walked = walk(root, exclusions, nullptr, &dirs, &listings);
        if (ahead != nullptr) tell_listed(walked, *ahead, true);
        return walked;
    }
    std::optional<WorkspaceExclusions> loaded;
    WalkResult unfiltered;
    {
        std::jthread git([&] {
            try {
                loaded = workspace_exclusions::load(root, options);
            } catch (...) {
                loaded.reset();  // asked again below, on this thread
            }
        });
        unfiltered = walk(root, WorkspaceExclusions{}, nullptr, nullptr, &listings);
        if (ahead != nullptr) tell_listed(unfiltered, *ahead, false);
    }
    exclusions = loaded ? std::move(*loaded) : workspace_exclusions::load(root, options);
    const bool told = ahead != nullptr && ahead->told;
    const std::shared_ptr<const WalkedFolders> listed = unfiltered.walked;
    // A command that changed nothing waits only for whether the walk under the rules is cut,
    // and the folders as listed tell that before the walk is made. A file that could not be
    // read early is known to lie under the rules only once the walk is.
    const bool cut_told = told && !ahead->unreadable && listed;
    if (cut_told) ahead->making->rules_known(listed_walk_cut(*listed, exclusions));
    WalkResult walked;
    if (auto kept = without_ignored(std::move(unfiltered), exclusions, dirs)) {
        walked = std::move(*kept);
    } else {
        dirs.clear();
        walked = told ? walk_listed(root, *listed, exclusions, dirs)
                      : walk(root, exclusions, nullptr, &dirs, &listings);
    }
    if (told && !cut_told) ahead->making->rules_known(walked.flags.incomplete || unreadable_early(walked, *ahead));
    return walked;
}

Result<SnapshotHandle> snapshot_now(const fs::path& root, std::shared_ptr<PreviewStore> preview_store,
                                    std::shared_ptr<ShapeSlot> shape_slot,
                                    const ExclusionOptions& exclusion_options,
                                    const std::atomic<bool>* abandon, bool defer_settled, SnapshotInMaking* making) {
    if (!preview_store) preview_store = PreviewStore::create();
    if (!shape_slot) shape_slot = std::make_shared<ShapeSlot>();
    SnapshotHandle handle{nullptr, root, preview_store, shape_slot, exclusion_options, nullptr};
    const auto earlier = shape_slot->baseline();

    // A tree larger than a walk takes has no shape: while its ignore files and every
    // folder its last walk listed are as they were, that snapshot serves again and git
    // need not run.
    if (earlier && earlier->cut && earlier->walked && earlier->store_generation == preview_store->generation() &&
        workspace_exclusions::fingerprint_matches(earlier->exclusions, root) &&
        tree_unchanged_since(*earlier, root, shape_slot->listings())) {
        handle.snapshot = earlier;
        return handle;
    }

    // Shape path: nothing new since the last complete walk and the ignore files are the
    // same, so git need not run.
    if (const auto shape = shape_slot->get();
        shape && workspace_exclusions::fingerprint_matches(shape->exclusions, root)) {
        // A comparison walked since the last snapshot: the tree had changed by then.
        const auto compared_walk = shape_slot->compared_walk();
        const bool compared_since = compared_walk && compared_walk->against == earlier;
        // Nothing changed since the last snapshot, walked under the same shape, whose texts
        // are all still in the store: it serves again as it is.
        if (earlier && !compared_since && earlier->shape == shape &&
            earlier->store_generation == preview_store->generation() &&
            tree_unchanged_since(*earlier, root, shape_slot->listings())) {
            handle.snapshot = earlier;
            return handle;
        }
        const ShapeFilter filter{*shape->files, *shape->dirs};
        // Folders still as the last snapshot has them share its parts.
        const WorkspaceSnapshot* same_as =
            earlier && earlier->shape == shape && earlier->store_generation == preview_store->generation()
                ? earlier.get()
                : nullptr;
        // The last comparison's walk against that snapshot, when nothing changed since, is
        // what a walk now would find.
        std::shared_ptr<const WalkResult> compared;
        if (same_as != nullptr && compared_since &&
            tree_unchanged_since(compared_walk->walked->walked.get(), root, shape_slot->listings())) {
            compared = compared_walk->walked;
        }
        WalkResult walked_now;
        if (!compared) walked_now = walk(root, shape->exclusions, &filter, nullptr, &shape_slot->listings(), same_as);
        const WalkResult& walked = compared ? *compared : walked_now;
        if (!walked.flags.left_shape) {
            if (auto snap = snapshot_of(shape, walked, *preview_store, earlier.get(), abandon, defer_settled)) {
                shape_slot->keep_baseline(snap);
                handle.snapshot = std::move(snap);
                return handle;
            }
        }
    }
    if (abandoned(abandon)) return abandoned_error();

    WorkspaceExclusions exclusions;
    PathSet dirs;
    std::optional<ListingAhead> ahead;
    if (making != nullptr && defer_settled) {
        ahead.emplace();
        ahead->making = making;
        ahead->preview_store = preview_store.get();
        ahead->started_ns = now_ns();
    }
    // Texts stored from the early reads on are in the store while this generation lasts.
    const std::uint64_t generation = preview_store->generation();
    auto walked = walk_with_rules(root, exclusion_options, shape_slot->listings(), exclusions, dirs,
                                  ahead ? &*ahead : nullptr);
    const bool told = ahead && ahead->told;
    auto snap = std::make_shared<WorkspaceSnapshot>();
    if (told) {
        // What a command changes after the listing moves the stamps of the files settled then.
        snap->taken_at_ns = ahead->started_ns;
        snap->store_generation = generation;
    }
    snap->exclusions = exclusions;
    snap->text_budget = snapshot_text_budget;
    snap->cut = walked.flags.cut;
    snap->incomplete = walked.flags.incomplete;
    snap->walked = walked.walked;
    // The set of a whole walk's files is made while its files are taken in.
    std::shared_ptr<const PathSet> files;
    Status built;
    {
        std::jthread making_set;
        if (!walked.flags.cut) making_set = std::jthread([&] {
            try {
                files = file_set(walked.files);
            } catch (...) {
                files.reset();  // made below, on this thread
            }
        });
        built = build_baseline(*snap, walked, *preview_store, earlier.get(), abandon, defer_settled,
                               told ? &ahead->early : nullptr);
    }
    if (!built) {
        if (built.error().kind == ErrorKind::Cancelled) return std::unexpected(built.error());
        return fail(built.error().kind, "workspace snapshot worker: " + built.error().message);
    }
    snap->shape_dirs = std::make_shared<const PathSet>(std::move(dirs));
    if (!walked.flags.cut) {
        snap->shape_files = files ? std::move(files) : file_set(walked.files);
        // Walked under the shape it found: the next snapshot shares its parts.
        snap->shape = std::make_shared<const TreeShape>(TreeShape{std::move(exclusions), snap->shape_files,
                                                                  snap->shape_dirs});
        shape_slot->set(snap->shape);
    }
    shape_slot->keep_baseline(snap);
    handle.snapshot = std::move(snap);
    return handle;
}

// Finishes the snapshot in the making however its taking ends.
class FinishMaking {
  public:
    explicit FinishMaking(SnapshotInMaking* making) : making_(making) {}
    ~FinishMaking() {
        if (making_ != nullptr) making_->finish(std::move(snapshot_));
    }
    FinishMaking(const FinishMaking&) = delete;
    FinishMaking& operator=(const FinishMaking&) = delete;
    void taken(std::shared_ptr<const WorkspaceSnapshot> snapshot) { snapshot_ = std::move(snapshot); }

  private:
    SnapshotInMaking* making_;
    std::shared_ptr<const WorkspaceSnapshot> snapshot_;
};

}  // namespace

Result<SnapshotHandle> take_snapshot(const fs::path& root, std::shared_ptr<PreviewStore> preview_store,
                                     std::shared_ptr<ShapeSlot> shape_slot,
                                     const ExclusionOptions& exclusion_options,
                                     const std::atomic<bool>* abandon, bool defer_settled, SnapshotInMaking* making) {
    FinishMaking finish(making);
    auto taken = snapshot_now(root, std::move(preview_store), std::move(shape_slot), exclusion_options, abandon,
                              defer_settled, making);
    if (taken) finish.taken(taken->snapshot);
    return taken;
}

std::optional<SnapshotHandle> join(const std::shared_ptr<SnapshotInMaking>& making, const fs::path& root,
                                   std::shared_ptr<PreviewStore> preview_store, std::shared_ptr<ShapeSlot> shape_slot,
                                   const ExclusionOptions& exclusion_options) {
    if (!making || !preview_store || !shape_slot) return std::nullopt;
    const auto listed = making->wait_listed();
    // Changed since the listing (by anyone): the call's snapshot is the tree as it finds it.
    if (!listed || !tree_unchanged_since(listed->walked.get(), root, shape_slot->listings())) return std::nullopt;
    return SnapshotHandle{nullptr, root, std::move(preview_store), std::move(shape_slot), exclusion_options, making};
}

}  // namespace workspace_snapshot
}  // namespace brelk::acp
