#include "brelk/tov_host/stores/peer_db.hpp"

#include <algorithm>
#include <chrono>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::host::stores {

namespace fs = std::filesystem;
using base::sqlite_store::Connection;
using base::sqlite_store::DbResult;
using base::sqlite_store::DbStatus;
using base::sqlite_store::Statement;
using tov::PeerMessage;

namespace {

constexpr const char* kPeerDbCreate = R"sql(
CREATE TABLE peer_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project TEXT COLLATE NOCASE NOT NULL,
  from_session_id TEXT NOT NULL,
  from_title TEXT,
  to_session_id TEXT,
  to_title TEXT,
  body TEXT NOT NULL,
  created_utc TEXT NOT NULL,
  created_unix_ms INTEGER NOT NULL
);
CREATE INDEX ix_peer_msg_project_id ON peer_messages(project, id);
CREATE INDEX ix_peer_msg_to ON peer_messages(project, to_session_id, id);
CREATE INDEX ix_peer_msg_created_ms ON peer_messages(created_unix_ms);
PRAGMA user_version=3;
)sql";

// Trimmed; blank becomes absent.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto t = common::text::trim(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

namespace peer_db {

DbStatus open_schema(Connection& c, std::int64_t version) {
    if (version == 0) return c.exec(kPeerDbCreate);
    if (version == 1) {
        if (auto ok = c.exec(
                "ALTER TABLE peer_messages ADD COLUMN created_unix_ms INTEGER NOT NULL DEFAULT 0; "
                "CREATE INDEX IF NOT EXISTS ix_peer_msg_created_ms ON "
                "peer_messages(created_unix_ms); "
                "PRAGMA user_version=2;");
            !ok)
            return ok;
        if (auto ok = base::sqlite_store::fill_created_unix_ms(c, "peer_messages"); !ok) return ok;
        version = 2;
    }
    if (version == 2) {
        return c.exec(
            "DELETE FROM peer_messages WHERE from_session_id LIKE 'swarm:%'; PRAGMA "
            "user_version=3;");
    }
    return {};
}

}  // namespace peer_db

Result<std::shared_ptr<PeerDb>> PeerDb::open(const fs::path& data_folder,
                                             const base::sqlite_store::FailureReporter& report) {
    auto store = base::sqlite_store::open_store(
        data_folder, peer_db::kFileName, peer_db::open_schema, peer_db::kNewestVersion, report);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<PeerDb>(std::move(*store));
}

Result<PeerMessage> PeerDb::post_message(std::string_view project,
                                         const tov::PeerMessageRequest& request) {
    PeerMessage message;
    message.project = tov::local::absolute_path(project);
    message.body = std::string(common::text::trim(request.body));
    if (message.body.empty()) return std::unexpected(Error::input("Message body cannot be empty."));
    message.from_session_id = trimmed(request.from_session_id).value_or("user");
    message.from_title = trimmed(request.from_title);
    message.to_session_id = trimmed(request.to_session_id);
    message.to_title = trimmed(request.to_title);
    message.created_utc =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto id = store_->with_connection([&](Connection& c) -> DbResult<std::int64_t> {
        auto st = c.prepare(
            "INSERT INTO peer_messages (project, from_session_id, from_title, to_session_id, "
            "to_title, body, "
            "created_utc, created_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!st) return std::unexpected(st.error());
        st->bind(1, message.project).bind(2, message.from_session_id).bind(3, message.from_title);
        st->bind(4, message.to_session_id).bind(5, message.to_title).bind(6, message.body);
        st->bind(7, base::sqlite_store::stored_time(message.created_utc));
        st->bind(8, base::sqlite_store::unix_ms(message.created_utc));
        if (auto ok = st->run(); !ok) return std::unexpected(ok.error());
        return c.last_insert_rowid();
    });
    if (!id) return std::unexpected(id.error().to_error());
    message.id = *id;
    notify_changed();
    return message;
}

Result<std::vector<PeerMessage>> PeerDb::query_messages(
    std::string_view project, const std::optional<std::string>& session_id,
    std::optional<std::int64_t> after_id, bool direct_only, std::int32_t limit) {
    limit = limit < 1 ? 100 : std::min(limit, 500);
    const auto session = trimmed(session_id);
    int next = 2;
    // The column compares ignoring case (for its index); the binary term keeps the
    // messages of this very folder, since folders differing in case are different.
    std::string where = "project = ?1 AND project = ?1 COLLATE BINARY";
    int after_param = 0, session_param = 0;
    if (after_id) {
        after_param = next++;
        where += " AND id > ?" + std::to_string(after_param);
    }
    if (direct_only) where += " AND to_session_id IS NOT NULL";
    if (session) {
        session_param = next++;
        const std::string s = "?" + std::to_string(session_param);
        where += direct_only ? " AND (to_session_id = " + s + " OR from_session_id = " + s + ")"
                             : " AND (to_session_id IS NULL OR to_session_id = " + s +
                                   " OR from_session_id = " + s + ")";
    }
    const int limit_param = next;
    constexpr const char* kColumns =
        "id, project, from_session_id, from_title, to_session_id, to_title, body, created_utc";
    const std::string sql = std::string("SELECT ") + kColumns + " FROM (SELECT " + kColumns +
                            " FROM peer_messages WHERE " + where + " ORDER BY id DESC LIMIT ?" +
                            std::to_string(limit_param) + ") ORDER BY id ASC";
    const std::string folder = tov::local::absolute_path(project);
    const auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto rows = store_->with_connection([&](Connection& c) -> DbResult<std::vector<PeerMessage>> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        st->bind(1, folder).bind(limit_param, limit);
        if (after_param != 0) st->bind(after_param, *after_id);
        if (session_param != 0) st->bind(session_param, *session);
        std::vector<PeerMessage> out;
        if (auto ok = st->each_row([&](Statement& row) {
                PeerMessage m;
                m.id = row.int64(0);
                m.project = row.text(1);
                m.from_session_id = row.text(2);
                m.from_title = row.optional_text(3);
                m.to_session_id = row.optional_text(4);
                m.to_title = row.optional_text(5);
                m.body = row.text(6);
                m.created_utc = base::sqlite_store::parse_stored_time(row.text(7)).value_or(now);
                out.push_back(std::move(m));
            });
            !ok)
            return std::unexpected(ok.error());
        return out;
    });
    if (!rows) return std::unexpected(rows.error().to_error());
    return std::move(*rows);
}

Result<std::int64_t> PeerDb::prune_messages(tov::codec::UtcTime cutoff) {
    return base::sqlite_store::delete_created_until(*store_, "peer_messages", cutoff);
}

}  // namespace brelk::host::stores
