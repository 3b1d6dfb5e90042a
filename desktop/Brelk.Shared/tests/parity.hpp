#pragma once

// The parity harness: a record written by the host reads on the desktop as the
// same record, and one written by the desktop reads on the host as the same.
//
//     expect_parity(SessionView{});                          // both directions
//     expect_parity(command, Parity::DesktopToHost);         // a record only the desktop writes
//
// Times in samples are whole 100 ns: the desktop keeps no finer unit.

#include <gtest/gtest.h>

#include <string>

#include "brelk/desktop/json_document.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop::testing {

enum class Parity { Both, DesktopToHost };

template <class T>
void expect_parity(const T& sample, Parity directions = Parity::Both) {
    using tov::codec::Rules;
    if (directions == Parity::Both) {
        const std::string host = write_document(sample, Rules::host());
        for (const Rules rules : {Rules::desktop_events(), Rules::desktop_commands()}) {
            const auto back = read_document<T>(host, rules);
            ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << host;
            ASSERT_TRUE(back->has_value()) << host;
            EXPECT_TRUE(**back == sample) << "host wrote " << host << "\ndesktop wrote "
                                          << write_document(**back, Rules::desktop_commands());
        }
    }
    const std::string desktop = write_document(sample, Rules::desktop_commands());
    tov::codec::Reader r(desktop);
    T back{};
    const bool read = read_json(r, back) && r.expect_end();
    ASSERT_TRUE(read) << r.message() << "\n" << desktop;
    EXPECT_TRUE(back == sample) << "desktop wrote " << desktop << "\nhost wrote "
                                << write_document(back, Rules::host());
}

// A command-channel text as a T; a failed test, and T{}, when it does not
// read as one or is `null`.
template <class T>
T read_command(std::string_view text) {
    auto value = read_document<T>(text, tov::codec::Rules::desktop_commands());
    EXPECT_TRUE(value && *value) << text << (value ? "" : "\n" + value.error().message);
    return value && *value ? **value : T{};
}

}  // namespace brelk::desktop::testing
