// Reading a walk's files for a snapshot: their digests and the small texts kept, on one or
// several threads, with the settled files of a large tree left to be read once the snapshot
// is told listed.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "brelk/acp/workspace_snapshot.hpp"
#include "brelk/common/text.hpp"
#include "workspace_snapshot_parts.hpp"

namespace brelk::acp::workspace_snapshot {

using platform::UniqueFd;

bool unchanged_since(const BaselineEntry& entry, const WalkedFile& file,
                     std::int64_t snapshot_taken_at) {
    return (entry.hashed || entry.late) && entry.stamp && file.stamp &&
           *entry.stamp == *file.stamp &&
           entry.stamp->changed_ns + stamp_trust_margin_ns < snapshot_taken_at;
}

namespace {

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

}  // namespace

bool abandoned(const std::atomic<bool>* abandon) {
    return abandon != nullptr && abandon->load(std::memory_order_relaxed);
}

std::unexpected<Error> abandoned_error() {
    return fail(ErrorKind::Cancelled, "the snapshot was abandoned");
}

namespace {

// Runs work(k, state) for every k below count on `threads` threads, this one among them, each
// with a State of its own, each taking the next k until none is left or `abandon` is set.
// Fails once a thread failed.
template <class State, class Work>
Status spread_over_threads(std::size_t count, unsigned threads, const std::atomic<bool>* abandon,
                           Work&& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto serve = [&] {
        try {
            State state;
            for (std::size_t k = next.fetch_add(1); k < count && !failed && !abandoned(abandon);
                 k = next.fetch_add(1))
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
    return static_cast<unsigned>(std::max<std::size_t>(
        1, std::min<std::size_t>(snapshot_parallelism(),
                                 count / std::max<std::size_t>(per_thread, 1))));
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
    auto status = spread_over_threads<Reader>(chosen.size(), workers, abandon,
                                              [&](std::size_t n, Reader& reader) {
                                                  // Each file gets a budget of its own on the
                                                  // parallel path.
                                                  std::uint64_t budget = hash_budget;
                                                  work(chosen[n], reader, budget);
                                              });
    if (!status) return status;
    if (abandoned(abandon)) return abandoned_error();
    return {};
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
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return out;
        std::uint64_t left = size;
        while (left > 0) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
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
    return file.stamp && file.size <= max_file_size &&
           file.stamp->changed_ns + stamp_trust_margin_ns < taken_at;
}

namespace {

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
            out.files.insert(out.files.end(),
                             walked.files.begin() + static_cast<std::ptrdiff_t>(group.first_file),
                             walked.files.begin() + static_cast<std::ptrdiff_t>(group.end_file));
        }
        expanded.end_file = out.files.size();
        out.groups.push_back(std::move(expanded));
    }
    return out;
}

}  // namespace

Status build_baseline(WorkspaceSnapshot& snapshot, const WalkResult& walked,
                      PreviewStore& preview_store, const WorkspaceSnapshot* earlier,
                      const std::atomic<bool>* abandon, bool defer_settled,
                      const EarlyReads* early) {
    if (snapshot.taken_at_ns == 0) snapshot.taken_at_ns = now_ns();
    // With early reads the caller took the store's generation before them.
    if (early == nullptr) snapshot.store_generation = preview_store.generation();
    // The earlier snapshot's texts need no look-up while the store has let none go since.
    const bool earlier_texts_kept =
        earlier != nullptr && earlier->store_generation == snapshot.store_generation;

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
            if (it == earlier->part_index.end() || earlier->parts[it->second] != group.same_as)
                share = false;
        }
        std::sort(paths.begin(), paths.end());
        if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) share = false;
        if (!share || shared_text > snapshot.text_budget) {
            return build_baseline(snapshot, with_all_files(walked, snapshot.exclusions),
                                  preview_store, earlier, abandon, defer_settled, early);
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
                text = read->store_generation == preview_store.generation()
                           ? read->text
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
        if (entry.text && entry.text->length > 0 && !reserve(text_budget, entry.text->length))
            entry.text.reset();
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
            if (!earlier_read(files[i], results[i]) && !early_read(files[i], results[i]))
                to_read.push_back(i);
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
        if (auto s =
                spread_over_threads<NoState>(slices, threads_for(slices, 1), nullptr,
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

    auto status = for_each_file(
        files, to_read,
        [&](std::size_t i, Reader& reader, std::uint64_t& budget) {
            results[i] =
                read_entry(files[i], reader, budget, text_budget, preview_store, incomplete);
        },
        abandon);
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
            part.subfolders.insert(part.subfolders.end(), group.subfolders.begin(),
                                   group.subfolders.end());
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
        for (const std::size_t g : groups_of[at])
            count += walked.groups[g].end_file - walked.groups[g].first_file;
        entries.reserve(count);
        for (const std::size_t g : groups_of[at]) {
            const WalkedGroup& group = walked.groups[g];
            for (std::size_t i = group.first_file; i < group.end_file; ++i) {
                if (!unchanged_since(results[i], files[i], snapshot.taken_at_ns))
                    part.settled = false;
                entries.emplace_back(files[i].path, std::move(results[i]));
            }
        }
        // A folder's files come in name order already, unless folders share a path as shown.
        if (!std::is_sorted(entries.begin(), entries.end(), by_path)) {
            std::stable_sort(entries.begin(), entries.end(), by_path);
        }
        if (std::adjacent_find(entries.begin(), entries.end(), same_path) != entries.end()) {
            // Files whose names show the same: the last one read stands, as a look-up by path
            // finds.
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
        if (auto s = spread_over_threads<NoState>(snapshot.parts.size(),
                                                  threads_for(snapshot.parts.size(), 4), nullptr,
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

void read_late(const WorkspaceSnapshot& snapshot, PreviewStore& preview_store,
               const std::atomic<bool>* abandon) {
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
    (void)for_each_file(
        files, all,
        [&](std::size_t i, Reader& reader, std::uint64_t& budget) {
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
        },
        abandon);
}

}  // namespace brelk::acp::workspace_snapshot
