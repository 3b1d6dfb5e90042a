#pragma once

// Which session or routine made which commit, and the base branch of each worktree,
// kept in the host's `git-attribution.sqlite`. Every operation takes the store's
// lock, opens its own connection and closes it before releasing the lock. Database
// failures end an operation quietly: readers give empty results, writers do nothing.
// Blocking work: callers use blocking threads.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::git {
class GitService;
}

namespace brelk::git::attribution {

using Clock = std::function<tov::codec::UtcTime()>;

class AttributionStore {
  public:
    explicit AttributionStore(std::filesystem::path path, Clock now = {});

    const std::filesystem::path& path() const { return path_; }
    tov::codec::UtcTime now() const;
    std::mutex& lock() const { return mutex_; }

  private:
    std::filesystem::path path_;
    Clock now_;
    mutable std::mutex mutex_;
};

struct CommitAttribution {
    std::string sha;
    std::string worktree_path;
    std::string source_kind;
    std::optional<std::string> source_id;
    std::string source_title;
    std::optional<std::int64_t> round_row;
    tov::codec::UtcTime recorded{};
    friend bool operator==(const CommitAttribution&, const CommitAttribution&) = default;
};

// A finished round as the session hub hands it over.
struct FinishedRound {
    std::string project_folder;
    std::string working_folder;  // the session's effective working folder
    std::string source_kind;     // "routine" or "session"
    std::string title;
    std::optional<std::string> session_id;
    std::optional<std::string> start_head;
    std::optional<std::int64_t> round_row;
};

// RFC 3339 UTC with "+00:00" and the shortest exact fraction of 3, 6 or 9 digits.
std::string format_utc(tov::codec::UtcTime time);

// Opens read-write (creating the file 0600) or read-only, and sets the pragmas.
// Failure: "open git-attribution.sqlite: " and the database's text.
Result<sessions::sqlite::Connection> open_database(const std::filesystem::path& path,
                                                   bool read_only);
// Creates the tables at version 0; any other version is left as it is.
Status ensure_schema(sessions::sqlite::Connection& connection);

void record_round_commits(const AttributionStore& store, GitService& service,
                          const FinishedRound& round);
void set_base_branch(const AttributionStore& store, const std::string& repo_root,
                     const std::string& worktree_path, const std::string& base_branch);
// Worktree path in ASCII lower case → base branch.
std::map<std::string, std::string> base_branches(const AttributionStore& store,
                                                 const std::string& repo_root);
std::map<std::string, CommitAttribution> commits_for_repo(const AttributionStore& store,
                                                          const std::string& repo_root);
void forget_worktree(const AttributionStore& store, const std::string& repo_root,
                     const std::string& worktree_path);
void prune(const AttributionStore& store, tov::codec::UtcTime cutoff);
void compact(const AttributionStore& store);

}  // namespace brelk::git::attribution
