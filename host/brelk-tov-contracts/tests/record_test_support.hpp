/*
 * Shared helpers that write a record, read it back and hand results or error messages to the
 * tests, relying on each record's serialize and deserialize.
 */
#pragma once

// Round trips of records in tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::tov::testing {

template <class T>
std::string written(const T& value) {
    std::string out;
    value.serialize(out);
    return out;
}

// Written, read back equal, and written again the same.
template <class T>
void expect_round_trip(const T& value) {
    const std::string json = written(value);
    const auto back = T::deserialize(json);
    // ASSERT leaves only this helper; the calling test continues.
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << json;
    EXPECT_TRUE(*back == value) << json;
    EXPECT_EQ(written(*back), json);
}

template <class T>
T read_ok(std::string_view json) {
    auto read = T::deserialize(json);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message) << "\n" << json;
    // After a failed read a default record keeps the caller running, so T must be default
    // constructible.
    return read.value_or(T{});
}

template <class T>
std::string read_error(std::string_view json) {
    const auto read = T::deserialize(json);
    EXPECT_FALSE(read.has_value()) << json;
    if (read) return "(read)";
    EXPECT_EQ(read.error().kind, ErrorKind::Parse);
    return read.error().message;
}

}  // namespace brelk::tov::testing
