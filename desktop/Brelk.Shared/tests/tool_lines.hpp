#pragma once

// What a test tool tells the test that drives it: one line on standard output, sent at once
// (the test reads line by line while the tool runs).
//
//     testing::Say("session " + id);

#include <cstdio>
#include <string>

namespace brelk::desktop::testing {

inline void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace brelk::desktop::testing
