#pragma once

// Reading one record the desktop's way in tests.
//
//     const auto run = read_ok<FlowRunView>(R"({"runId":"r"})");             // command channel
//     const auto same = read_ok<FlowRunView>(text, Rules::desktop_events());  // event stream
//     EXPECT_FALSE(reads<FlowRunView>(R"({"logCount":null})"));

#include <gtest/gtest.h>

#include <string_view>

#include "brelk/desktop/json_document.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"

namespace brelk::desktop::testing {

// The record read under the rules; a failure or `null` is a test failure (and
// gives the default record).
template <class T>
T read_ok(std::string_view text, tov::codec::Rules rules = TovWebJsonContext::kRules) {
    auto value = read_document<T>(text, rules);
    EXPECT_TRUE(value && *value) << (value ? "null" : value.error().message) << "\n" << text;
    return value && *value ? **value : T{};
}

// Whether the text reads as a T on the command channel.
template <class T>
bool reads(std::string_view text) {
    return TovWebJsonContext::Read<T>(text).has_value();
}

}  // namespace brelk::desktop::testing
