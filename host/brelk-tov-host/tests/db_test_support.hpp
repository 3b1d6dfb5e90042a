#pragma once

// Reading and changing a database file directly, for tests of the host's stores.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/tov_host/base/sqlite_store.hpp"

namespace brelk::host::db_test {

// The first column of the first row as a number; -1 when the query fails.
inline std::int64_t number(const std::filesystem::path& file, const std::string& sql) {
    auto c = base::sqlite_store::open_connection(file, false);
    if (!c) return -1;
    return c->scalar(sql).value_or(-1);
}

// The first column of every row as text.
inline std::vector<std::string> strings(const std::filesystem::path& file, const std::string& sql) {
    std::vector<std::string> out;
    auto c = base::sqlite_store::open_connection(file, false);
    if (!c) return out;
    auto st = c->prepare(sql);
    EXPECT_TRUE(st) << st.error().message;
    if (!st) return out;
    EXPECT_TRUE(
        st->each_row([&](base::sqlite_store::Statement& row) { out.push_back(row.text(0)); }));
    return out;
}

inline void exec(const std::filesystem::path& file, const char* sql) {
    auto c = base::sqlite_store::open_connection(file, false);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec(sql)) << sql;
}

}  // namespace brelk::host::db_test
