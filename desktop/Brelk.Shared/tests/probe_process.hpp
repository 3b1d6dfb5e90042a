#pragma once

// One run of the test probe brelk-tov-json, in UTC, with `input` on its
// standard input.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/platform/process.hpp"

namespace brelk::desktop::testing {

inline platform::CompletedProcess run_tov_json_probe(std::vector<std::string> arguments,
                                                     std::string_view input = {}) {
    platform::SpawnOptions options;
    options.program = BRELK_TOV_JSON_PROBE;
    options.arguments = std::move(arguments);
    options.environment = {"TZ=UTC"};
    auto done = platform::run_process(std::move(options), input, std::chrono::seconds(60));
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    return done.value_or(platform::CompletedProcess{});
}

}  // namespace brelk::desktop::testing
