#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brelk::session::run_limits {

// The run's model name and budgets, filled by the command line.
struct RunLimits {
    std::string model;
    std::optional<std::int32_t> max_turns;
    std::optional<std::uint32_t> max_seconds;
    std::optional<std::int32_t> context_tokens;
};

inline constexpr std::int64_t kDefaultContextTokens = 131072;

// "A model name is required." or "Budgets must be positive. Maximum session
// duration is 2147483 seconds."
std::expected<void, std::string> check_run_limits(const RunLimits& limits);

// A background task still running while a one-shot run wants to finish.
struct RunningTask {
    std::string id;
    std::string command;
    double elapsed_seconds = 0;
    std::string status_json;  // {taskId, command, state, elapsedSeconds, output tail}
};

// The notice fed back to the model: the shell tool's pending notice text when it
// has one, else one line per running task; none when nothing is running.
std::optional<std::string> pending_notice(const std::optional<std::string>& pending_text,
                                          const std::vector<RunningTask>& running);

// One-line preview of a command: control and white space runs become one space,
// at most 120 UTF-16 units with "…" when cut.
std::string one_line_preview(std::string_view command);

}  // namespace brelk::session::run_limits
