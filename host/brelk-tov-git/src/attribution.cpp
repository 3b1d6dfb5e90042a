#include "brelk/tov_git/attribution.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_git/service.hpp"

namespace brelk::git::attribution {
namespace text = common::text;
using sessions::sqlite::Connection;

namespace {

constexpr std::string_view schema = R"sql(
CREATE TABLE IF NOT EXISTS commit_attribution (
    repo_root TEXT COLLATE NOCASE NOT NULL,
    sha TEXT NOT NULL,
    worktree_path TEXT COLLATE NOCASE NOT NULL,
    source_kind TEXT NOT NULL,
    source_id TEXT,
    source_title TEXT NOT NULL,
    round_row INTEGER,
    recorded_utc TEXT NOT NULL,
    PRIMARY KEY (repo_root, sha)
);
CREATE INDEX IF NOT EXISTS idx_commit_attr_repo ON commit_attribution (repo_root, recorded_utc DESC);
CREATE TABLE IF NOT EXISTS worktree_meta (
    repo_root TEXT COLLATE NOCASE NOT NULL,
    worktree_path TEXT COLLATE NOCASE NOT NULL,
    base_branch TEXT NOT NULL,
    created_utc TEXT NOT NULL,
    PRIMARY KEY (repo_root, worktree_path)
);
PRAGMA user_version = 1;
)sql";

constexpr std::string_view compact_sql =
    "PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA shrink_memory;";

// Creates the database file 0600 when it is missing, so that SQLite and its WAL
// companions never start out readable by others.
void create_private_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
}

std::optional<Connection> open_quietly(const AttributionStore& store, bool read_only) {
    auto connection = open_database(store.path(), read_only);
    if (!connection) return std::nullopt;
    return std::move(*connection);
}

std::string abs(const std::string& path) { return tov::local::absolute_path(path); }

}  // namespace

AttributionStore::AttributionStore(std::filesystem::path path, Clock now)
    : path_(std::move(path)), now_(std::move(now)) {}

tov::codec::UtcTime AttributionStore::now() const {
    if (now_) return now_();
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_utc(tov::codec::UtcTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto nanos = (time - seconds).count();
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(seconds - day);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    std::string out(buffer);
    if (nanos != 0) {
        char fraction[32];
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03lld",
                          static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06lld",
                          static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        }
        out += fraction;
    }
    return out + "+00:00";
}

Result<Connection> open_database(const std::filesystem::path& path, bool read_only) {
    if (!read_only) create_private_file(path);
    const int flags =
        (read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
        SQLITE_OPEN_NOMUTEX;
    auto connection = Connection::open(path, flags);
    if (!connection)
        return fail(ErrorKind::Io, "open git-attribution.sqlite: " + connection.error().message);
    const auto pragmas =
        read_only ? "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-256; PRAGMA busy_timeout=5000;"
                  : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
                    "PRAGMA cache_size=-256; PRAGMA busy_timeout=5000;";
    if (auto done = connection->exec(pragmas); !done) {
        return fail(ErrorKind::Io, "open git-attribution.sqlite: " + done.error().message);
    }
    return std::move(*connection);
}

Status ensure_schema(Connection& connection) {
    if (auto begun = connection.exec("BEGIN IMMEDIATE;"); !begun) return begun;
    auto version = connection.prepare("PRAGMA user_version;");
    std::int64_t current = -1;
    if (version) {
        if (auto row = version->step(); row && *row) current = version->int64(0);
    }
    if (current < 0) {
        (void)connection.exec("ROLLBACK;");
        return fail(ErrorKind::Io, "could not read the schema version of git-attribution.sqlite");
    }
    if (current == 0) {
        if (auto created = connection.exec(schema); !created) {
            (void)connection.exec("ROLLBACK;");
            return created;
        }
    }
    return connection.exec("COMMIT;");
}

void record_round_commits(const AttributionStore& store, GitService& service,
                          const FinishedRound& round) {
    const auto install = process::locate_git(service);
    if (!install) return;
    const auto working = abs(round.working_folder);
    struct stat st {};
    if (::stat(working.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const auto root = repo_root(service, *install, abs(round.project_folder));
    if (!root) return;
    const auto head = rev_parse_head(service, *install, working);
    if (!head) return;
    const bool has_start = round.start_head && !round.start_head->empty();
    if (round.start_head && text::iequals_ascii(*round.start_head, *head)) return;
    auto command = has_start ? process::GitCommand::make(
                                   working, {"rev-list", *round.start_head + ".." + *head})
                             : process::GitCommand::make(working, {"rev-list", "-n", "25", *head});
    const auto out = process::run_git(service, command, *install);
    if (!out.ok()) return;
    std::vector<std::string> shas;
    std::string_view rest = out.stdout_text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        if (const auto sha = text::trim(rest.substr(0, nl)); !sha.empty()) shas.emplace_back(sha);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (shas.empty()) return;
    const auto recorded = format_utc(store.now());
    {
        const std::lock_guard lock(store.lock());
        if (auto db = open_quietly(store, false); db && db->exec("BEGIN;")) {
            for (const auto& sha : shas) {
                // A cached statement is reset when its handle is dropped, ready for the next row.
                auto insert = db->cached(
                    "INSERT OR IGNORE INTO commit_attribution (repo_root, sha, worktree_path, "
                    "source_kind, source_id, "
                    "source_title, round_row, recorded_utc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                    "?8)");
                if (!insert) break;
                (void)insert->bind(1, *root);
                (void)insert->bind(2, sha);
                (void)insert->bind(3, working);
                (void)insert->bind(4, round.source_kind);
                (void)insert->bind_or_null(5, round.session_id);
                (void)insert->bind(6, round.title);
                if (round.round_row) {
                    (void)insert->bind(7, *round.round_row);
                } else {
                    (void)insert->bind_null(7);
                }
                (void)insert->bind(8, recorded);
                (void)insert->run();
            }
            (void)db->exec("COMMIT;");
        }
    }
    service::invalidate_ignored_cache(service, working);
    service::bump_revision(service);
}

void set_base_branch(const AttributionStore& store, const std::string& repo_root,
                     const std::string& worktree_path, const std::string& base_branch) {
    const auto created = format_utc(store.now());
    const std::lock_guard lock(store.lock());
    auto db = open_quietly(store, false);
    if (!db) return;
    auto upsert = db->prepare(
        "INSERT INTO worktree_meta (repo_root, worktree_path, base_branch, created_utc) VALUES "
        "(?1, ?2, ?3, ?4) "
        "ON CONFLICT (repo_root, worktree_path) DO UPDATE SET base_branch = excluded.base_branch");
    if (!upsert) return;
    (void)upsert->bind(1, abs(repo_root));
    (void)upsert->bind(2, abs(worktree_path));
    (void)upsert->bind(3, base_branch);
    (void)upsert->bind(4, created);
    (void)upsert->run();
}

std::map<std::string, std::string> base_branches(const AttributionStore& store,
                                                 const std::string& repo_root) {
    std::map<std::string, std::string> result;
    const std::lock_guard lock(store.lock());
    auto db = open_quietly(store, true);
    if (!db) return result;
    auto select =
        db->prepare("SELECT worktree_path, base_branch FROM worktree_meta WHERE repo_root = ?1");
    if (!select || !select->bind(1, abs(repo_root))) return result;
    while (true) {
        auto row = select->step();
        if (!row || !*row) break;
        result.insert_or_assign(text::ascii_lower(select->text(0)), std::string(select->text(1)));
    }
    return result;
}

std::map<std::string, CommitAttribution> commits_for_repo(const AttributionStore& store,
                                                          const std::string& repo_root) {
    std::map<std::string, CommitAttribution> result;
    const std::lock_guard lock(store.lock());
    auto db = open_quietly(store, true);
    if (!db) return result;
    auto select = db->prepare(
        "SELECT sha, worktree_path, source_kind, source_id, source_title, round_row, recorded_utc "
        "FROM commit_attribution WHERE repo_root = ?1");
    if (!select || !select->bind(1, abs(repo_root))) return result;
    while (true) {
        auto row = select->step();
        if (!row) return {};
        if (!*row) break;
        CommitAttribution a;
        a.sha = select->text(0);
        a.worktree_path = select->text(1);
        a.source_kind = select->text(2);
        if (!select->is_null(3)) a.source_id = std::string(select->text(3));
        a.source_title = select->text(4);
        if (!select->is_null(5)) a.round_row = select->int64(5);
        a.recorded = tov::codec::parse_time(select->text(6)).value_or(store.now());
        auto key = a.sha;
        result.insert_or_assign(std::move(key), std::move(a));
    }
    return result;
}

void forget_worktree(const AttributionStore& store, const std::string& repo_root,
                     const std::string& worktree_path) {
    const std::lock_guard lock(store.lock());
    auto db = open_quietly(store, false);
    if (!db) return;
    auto remove =
        db->prepare("DELETE FROM worktree_meta WHERE repo_root = ?1 AND worktree_path = ?2");
    if (!remove) return;
    (void)remove->bind(1, abs(repo_root));
    (void)remove->bind(2, abs(worktree_path));
    (void)remove->run();
}

void prune(const AttributionStore& store, tov::codec::UtcTime cutoff) {
    const std::lock_guard lock(store.lock());
    auto db = open_quietly(store, false);
    if (!db || !db->exec("BEGIN;")) return;
    int deleted = 0;
    if (auto old = db->prepare("DELETE FROM commit_attribution WHERE recorded_utc <= ?1");
        old && old->bind(1, format_utc(cutoff)) && old->run()) {
        deleted += sqlite3_changes(db->handle());
    }
    std::vector<std::pair<std::string, std::string>> gone;
    if (auto rows = db->prepare("SELECT repo_root, worktree_path FROM worktree_meta")) {
        while (true) {
            auto row = rows->step();
            if (!row || !*row) break;
            struct stat st {};
            const std::string path(rows->text(1));
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                gone.emplace_back(rows->text(0), path);
        }
    }
    for (const auto& [root, path] : gone) {
        auto remove =
            db->cached("DELETE FROM worktree_meta WHERE repo_root = ?1 AND worktree_path = ?2");
        if (remove && remove->bind(1, root) && remove->bind(2, path) && remove->run()) {
            deleted += sqlite3_changes(db->handle());
        }
    }
    if (!db->exec("COMMIT;")) return;
    if (deleted > 0) (void)db->exec(compact_sql);
}

void compact(const AttributionStore& store) {
    const std::lock_guard lock(store.lock());
    if (auto db = open_quietly(store, false)) (void)db->exec(compact_sql);
}

}  // namespace brelk::git::attribution
