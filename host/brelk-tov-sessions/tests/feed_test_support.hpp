#pragma once

// Raw access to feed databases for tests: statements run outside the feed's
// own code, to build old files and to check what was stored.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_sessions/feed_row.hpp"
#include "brelk/tov_sessions/sqlite.hpp"

namespace brelk::sessions::testing {

inline sqlite::Connection raw_connection(const std::filesystem::path& database) {
    auto connection =
        sqlite::Connection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection) throw std::runtime_error(connection.error().message);
    return std::move(*connection);
}

inline void exec(sqlite::Connection& db, std::string_view sql) {
    const auto ok = db.exec(sql);
    ASSERT_TRUE(ok.has_value()) << ok.error().message << "\n" << sql;
}

// The first column of the first row as an integer (-1 without a row or on an error).
inline std::int64_t integer(sqlite::Connection& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return -1;
    const auto row = st->step();
    if (!row || !*row) return -1;
    return st->int64(0);
}

// Every row of a query as texts joined by '|' ("NULL" for NULL).
inline std::vector<std::string> rows_of(sqlite::Connection& db, std::string_view sql) {
    std::vector<std::string> out;
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message) << "\n" << sql;
    if (!st) return out;
    const int columns = st->column_count();
    for (;;) {
        const auto row = st->step();
        EXPECT_TRUE(row.has_value()) << (row ? "" : row.error().message);
        if (!row || !*row) break;
        std::string line;
        for (int c = 0; c < columns; ++c) {
            if (c > 0) line += '|';
            line += st->is_null(c) ? std::string("NULL") : std::string(st->text(c));
        }
        out.push_back(std::move(line));
    }
    return out;
}

inline std::string payload(const FeedRow& row) {
    std::string out;
    row.serialize(out);
    return out;
}

inline FeedRow row_at(std::string kind, std::string text, std::int32_t index,
                      std::optional<std::string> status = std::nullopt) {
    FeedRow row = FeedRow::make(std::move(kind), std::move(text), std::move(status));
    row.index = index;
    return row;
}

}  // namespace brelk::sessions::testing
