#pragma once

// What the workspace snapshot's files share: the folders opened again to read walked files,
// a reading thread's state, and the reading and tree checks that taking a snapshot and
// comparing with one both use.

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/acp/workspace_snapshot.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::acp::workspace_snapshot {

inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens walked folders again for reading their files: from the workspace folder down, one
// name at a time without following a link, each checked to be the folder the walk listed.
// The descriptors of the last folder's path stay open, so the next file of the same or a
// nearby folder costs few opens.
class FolderOpener {
  public:
    // The open folder, or -1 when it is gone, a link now or another folder.
    int open(const WalkedFolder& folder);

  private:
    std::vector<std::pair<const WalkedFolder*, platform::UniqueFd>> open_;
};

// A reading thread's own state: its read buffer and its open folders.
struct Reader {
    std::vector<char> buffer = std::vector<char>(read_buffer_size);
    FolderOpener folders;
};

// The entry as the snapshot has it still holds for the walked file: same stamp, last
// changed well before the snapshot was taken.
bool unchanged_since(const BaselineEntry& entry, const WalkedFile& file, std::int64_t snapshot_taken_at);

// No NUL byte and valid UTF-8.
bool is_text(std::string_view content);

// Reserves n bytes of a shared budget; false when it does not hold them.
bool reserve(std::atomic<std::uint64_t>& budget, std::uint64_t n);

// Runs work(index, reader, budget) over the chosen files on one or several threads. Once
// `abandon` is set no further file is taken and the whole operation fails.
Status for_each_file(const std::vector<WalkedFile>& files, const std::vector<std::size_t>& chosen,
                     const std::function<void(std::size_t, Reader&, std::uint64_t&)>& work,
                     const std::atomic<bool>* abandon = nullptr);

// Reads the walked file through `folders` (see read_file).
FileRead read_with(const WalkedFile& file, std::vector<char>& buffer, std::uint64_t& budget, FolderOpener& folders);

// Whether the tree is as the snapshot's walk found it: the workspace folder is the one it
// walked and change notification saw no change in any of its folders since.
bool tree_unchanged_since(const WalkedFolders* walked, const std::filesystem::path& root, FolderListings& listings);
bool tree_unchanged_since(const WorkspaceSnapshot& snapshot, const std::filesystem::path& root,
                          FolderListings& listings);

// The paths of the files.
std::shared_ptr<const PathSet> file_set(const std::vector<WalkedFile>& files);

}  // namespace brelk::acp::workspace_snapshot
