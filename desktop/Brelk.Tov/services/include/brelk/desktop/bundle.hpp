#pragma once

// Bundle staging outside the portable edition: the installed bundle folder
// (host/, agent/, cli/, desktop/) is copied into <Root>/versions/<version>, a
// folder named by the copy's content hash, and the host is started from that
// copy, so an update of the installed files never pulls the ground from under a
// running host. A prune step removes the copies nothing uses any more.
//
//     // on a worker thread, never the interface thread:
//     auto bundle = Bundle::Stage(installed, paths, token);   // <Root>/versions/<24 hex>
//     ...
//     Bundle::PruneCore(paths, *bundle, false);                // after the first connection
//
// Staging holds <Root>/bundle.lock; bundle-cache.json remembers the last copy so
// that an unchanged bundle costs one folder walk. Links inside the bundle are
// skipped; deleting a stage or version folder never follows a link (a link is
// removed as a link). After a failure no stage folder remains and
// bundle-cache.json is unchanged. Every call blocks its thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/desktop_records.hpp"
#include "brelk/desktop/tov_paths.hpp"

namespace brelk::desktop {

struct Bundle {
    // The folders of a bundle that are copied.
    static constexpr std::string_view kParts[] = {"host", "agent", "cli", "desktop"};
    static constexpr std::size_t kBufferSize = 131072;
    // A stage folder younger than this survives a prune without force.
    static constexpr std::int64_t kStaleStageTicks = 3'000'000'000;  // 5 minutes

    // Called after each file of a copy (the file's entry); a progress hook.
    using CopyObserver = std::function<void(const SourceFile& file)>;

    // The folder to use as bundle folder: `source` itself when it already is a
    // copy (<Root>/versions/<version>), else the copy that Prepare makes or finds.
    // Holds bundle.lock (Conflict while another desktop stages), then prunes with
    // force. Errors: Io "The TOV versions directory must be a regular
    // directory.", Prepare's errors, Cancelled.
    static Result<std::filesystem::path> Stage(const std::filesystem::path& source,
                                               const TovPaths& paths,
                                               const common::CancellationToken& token);

    // Removes the copies that no live host, no autostart entry and not `inUse`
    // needs, and stage folders older than 5 minutes (every stage folder with
    // `force`), under connect.lock. Never fails: a held lock, a live or starting
    // host, or an I/O failure ends it quietly.
    static void PruneCore(const TovPaths& paths, const std::filesystem::path& inUse,
                          bool force) noexcept;

    // The copy of `source` in `versions`: reused from bundle-cache.json when the
    // inventory is unchanged, else copied into a stage folder, hashed, and moved to
    // versions/<version> (an existing folder of that name is kept). Errors: Io "Not
    // enough disk space to copy TOV.", Io "The build changed during
    // preparation.", Cancelled, and the copy's own I/O errors.
    static Result<std::filesystem::path> Prepare(const std::filesystem::path& source,
                                                 const std::filesystem::path& versions,
                                                 const std::filesystem::path& dataFolder,
                                                 const common::CancellationToken& token,
                                                 const CopyObserver& copied = {});

    // The regular files of the bundle's parts, sorted by name (byte order): names
    // relative to `source` with '/', sizes, and write times in UTC ticks (100 ns
    // since 0001-01-01). Links, `dataFolder` and ".pdb" files are left out.
    static std::vector<SourceFile> Inventory(const std::filesystem::path& source,
                                             const std::filesystem::path& dataFolder);

    // Copies one file into a new target (its permission bits kept, without write
    // access for others) through `buffer`; returns the file's SHA-256 (32 bytes).
    // Cancelled before any block is written once the token fires.
    static Result<std::string> Copy(const std::filesystem::path& source,
                                    const std::filesystem::path& target, std::span<char> buffer,
                                    const common::CancellationToken& token);

    // 24 ASCII hexadecimal digits (either case).
    static bool IsVersion(std::string_view name) noexcept;
    // ".stage-" and 32 hexadecimal digits.
    static bool IsStageName(std::string_view name) noexcept;
    // A stage folder whose last write lies more than 5 minutes back (any stage
    // folder with `force`).
    static bool IsStaleStage(const std::filesystem::path& folder, bool force);
};

}  // namespace brelk::desktop
