#pragma once

// Tables of readings: a text read as a record by name under the event stream's
// and the command channel's rules, and what each makes of it.
//
//     expect_readings({
//         {"GitDiskEntry", R"({"bytes":"42"})", "!expected a 64-bit integer at $.bytes",
//         "\"bytes\":42"},
//     });
//
// An expectation is "=" then the exact output (the record written back by the
// command channel's writer), "!" then a part of the failure's message, or a
// part of the output.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "brelk/tov_contracts/codec.hpp"
#include "record_table.hpp"

namespace brelk::desktop::testing {

struct Reading {
    const char* record;
    std::string input;
    std::string events;
    std::string commands;
};

inline void expect_reading(const Reading& c, tov::codec::Rules rules, std::string_view expected) {
    const auto* record = probe::find_record(c.record);
    ASSERT_NE(record, nullptr) << c.record;
    const auto got = record->read_and_write(c.input, rules);
    const std::string where = std::string(c.record) + " " + c.input +
                              (rules.numbers_in_strings ? " [commands]" : " [events]");
    if (expected.starts_with('!')) {
        ASSERT_FALSE(got.has_value()) << where << " gave " << *got;
        EXPECT_NE(got.error().message.find(expected.substr(1)), std::string::npos)
            << where << ": " << got.error().message;
    } else if (expected.starts_with('=')) {
        ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message;
        EXPECT_EQ(*got, expected.substr(1)) << where;
    } else {
        ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message;
        EXPECT_NE(got->find(expected), std::string::npos) << where << " gave " << *got;
    }
}

inline void expect_readings(std::initializer_list<Reading> cases) {
    for (const Reading& c : cases) {
        expect_reading(c, tov::codec::Rules::desktop_events(), c.events);
        expect_reading(c, tov::codec::Rules::desktop_commands(), c.commands);
    }
}

}  // namespace brelk::desktop::testing
