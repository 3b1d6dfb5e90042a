#pragma once

// Payloads of the "session/update" notification and the small shared pieces the host
// reads field by field. Builders only build; nothing is sent here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/acp/rpc_wire.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::acp::acp_updates {

using Json = rpc_wire::Json;
using rpc_wire::RpcError;

// A fresh identifier: a random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_id();

Json update_base(std::string_view kind);
Json text_block(std::string_view text);
Json content_item(std::string_view text);

// "user_message", "agent_message" or "agent_thought"; a fresh id when none is given.
Json message_update(std::string_view kind, std::string_view text,
                    std::optional<std::string_view> message_id = {},
                    std::optional<std::string_view> timestamp = {});
// A user turn read from the stored conversation.
Json stored_user_message_update(const Json& stored_message,
                                std::optional<std::string_view> message_id = {});
// An assistant answer; `final_answer` marks the last answer of a round.
Json agent_message_update(std::string_view text, std::optional<std::string_view> timestamp = {},
                          std::optional<std::string_view> model = {}, bool final_answer = false);

// "running", "requires_action" or "idle".
Json state_update(std::string_view state);

// Why a round ended, as the agent loop reports it.
using StopReason = providers::StopReason;
// The "stopReason" text of a round's end ("end_turn", "max_turn_requests", ...).
std::string_view acp_stop_reason(StopReason reason);
// The "idle" update that ends a round; `recorded_error` is shown only for the time-limit
// and failure reasons.
Json round_end_update(StopReason reason, const std::optional<RpcError>& recorded_error);

// What the context usage update reads of the session's cost meter.
struct CostReading {
    bool lock_poisoned = false;
    bool prices_known = false;
    std::int32_t priced_turns = 0;
    double total_usd = 0.0;
    bool estimated = false;
};
Json context_usage_update(std::int32_t used, std::int32_t size, const CostReading& cost,
                          const std::optional<Json>& usage_record = {});
Json usage_record_update(const Json& usage_record);

Json model_progress_update(std::string_view phase, std::int64_t chars,
                           std::optional<std::string_view> text = {},
                           std::optional<std::string_view> reply = {});

// What a tool call report needs of the agent loop's record of the call.
struct ToolCall {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::int32_t> timeout_seconds;
};
// The one-line preview used for titles (the shell library's preview in the program).
using PreviewFn = std::string (*)(std::string_view);
Json tool_call_update(const ToolCall& call, std::string_view status, bool first_report,
                      const std::optional<Json>& raw_output, PreviewFn one_line_preview);

// Facts of a session shown in "session_info_update".
struct SessionInfo {
    std::string title;
    std::string updated_at;  // RFC 3339 as formatted by rfc3339_micros
};
Json session_info_update(const std::optional<SessionInfo>& info);
Json background_task_update(std::string_view task_id, std::string_view command, bool active);
Json replay_complete_update();

// A failed run as a JSON-RPC error: a cancellation is -32800 "Request cancelled.", an
// error that needs the user to sign in (auth_failure) -32000 with its text, any other
// -32603 with its text.
RpcError rpc_error_from_run_error(const providers::ProviderError& error);
Json error_object(const RpcError& error);

Json permission_option(std::string_view option_id, std::string_view name, std::string_view kind);

// RFC 3339 in UTC with six fraction digits and "Z".
std::string rfc3339_micros(std::chrono::system_clock::time_point utc_time);
// A system time in 100-nanosecond ticks since 1601-01-01, formatted as above.
std::string format_system_time(std::int64_t ticks);

// The stored conversation shown again as updates, in conversation order: user messages,
// reasoning, answers, and every tool call that has a tool result.
std::vector<Json> replay_updates(std::span<const Json> messages);

// One offered skill.
struct SkillCommand {
    std::string name;
    std::string description;
};
// The "availableCommands" entries, one per skill, in order.
Json skill_command_entries(std::span<const SkillCommand> skills);

}  // namespace brelk::acp::acp_updates
