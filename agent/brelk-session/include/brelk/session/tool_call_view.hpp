#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brelk::session::shell_tool {

// What front ends, the journal and background tasks show of one `shell` call.
struct ToolCallView {
    std::string id;       // 32 lower-case hex digits; also the id of a background task it starts
    std::string name;     // "shell", or the unknown tool name the model used
    std::string display;  // the command as sent, an action text, or empty
    std::optional<std::string> policy_note;
    std::optional<std::uint32_t> timeout;  // soft time-out or reminder, in seconds
    std::uint32_t turn = 0;
    bool sequential = true;
    bool action = false;
    bool offer_always = true;

    // A call refused before its arguments could be read.
    static ToolCallView refused(std::string id, std::uint32_t turn, std::string tool_name);
    // Every other call.
    static ToolCallView shell(std::string id, std::uint32_t turn, std::string display,
                              std::optional<std::uint32_t> timeout);

    friend bool operator==(const ToolCallView&, const ToolCallView&) = default;
};

// How one call ended.
struct ToolOutcome {
    std::string status;   // "completed", "failed" or "cancelled"
    std::string summary;  // shown after the call
    std::optional<std::chrono::steady_clock::duration>
        duration;                                      // absent for calls that never started
    nlohmann::json result = nlohmann::json::object();  // what the model receives

    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

}  // namespace brelk::session::shell_tool
