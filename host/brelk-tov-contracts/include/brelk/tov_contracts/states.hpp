#pragma once

// The states and kinds that the host's records carry to the desktop and back: the
// words of the `state`, `kind`, `status` and source fields that either side sets or
// tells apart. Each side names them only through these constants, so a misspelt
// word does not compile; the words themselves are the JSON values.
//
//     if (view.state == session_state::idle) ...
//     row.kind = row_kind::thinking;

#include <string_view>

namespace brelk::tov {

// SessionView.state: what an agent session is doing.
namespace session_state {
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view running = "running";
inline constexpr std::string_view requires_action = "requires_action";  // a question waits
inline constexpr std::string_view running_hook = "running_hook";        // a post-round hook runs
}  // namespace session_state

// FlowRunView.state: "running" and "paused" while a run lives, then a final word.
namespace run_state {
inline constexpr std::string_view running = "running";
inline constexpr std::string_view paused = "paused";
inline constexpr std::string_view succeeded = "succeeded";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace run_state

// FlowRunView.triggerSource: what started a run ("manual", "hook" or a routine's kind).
namespace trigger_source {
inline constexpr std::string_view manual = "manual";
inline constexpr std::string_view hook = "hook";
}  // namespace trigger_source

// FeedRow.kind: the rows of a session's feed.
namespace row_kind {
inline constexpr std::string_view user = "user";
inline constexpr std::string_view agent = "agent";
inline constexpr std::string_view thinking = "thinking";
inline constexpr std::string_view tool = "tool";
inline constexpr std::string_view permission = "permission";
inline constexpr std::string_view hook = "hook";
inline constexpr std::string_view model = "model";
inline constexpr std::string_view effort = "effort";
inline constexpr std::string_view end = "end";  // the end of a round
}  // namespace row_kind

// FeedRow.status: the words the two sides tell apart. An "end" row carries the
// round's stop reason, a "hook" row its run's outcome, a "tool" row its call's.
namespace row_status {
inline constexpr std::string_view end_turn = "end_turn";
inline constexpr std::string_view max_tokens = "max_tokens";
inline constexpr std::string_view max_turn_requests = "max_turn_requests";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view in_progress = "in_progress";
inline constexpr std::string_view completed = "completed";
inline constexpr std::string_view succeeded = "succeeded";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view cancelled = "cancelled";
}  // namespace row_status

// FlowTriggerView.kind: when a routine fires.
namespace trigger_kind {
inline constexpr std::string_view timer = "timer";
inline constexpr std::string_view round_completed = "round_completed";
inline constexpr std::string_view file = "file";
}  // namespace trigger_kind

// FlowTriggerView.targetKind and SessionHookView.targetKind: what a routine or hook runs.
namespace target_kind {
inline constexpr std::string_view agent = "agent";
inline constexpr std::string_view flow = "flow";
}  // namespace target_kind

// ProviderKind.kind: how a provider of the catalogue is reached.
namespace provider_kind {
inline constexpr std::string_view login = "login";  // a sign-in, no key
inline constexpr std::string_view local = "local";  // a server on this machine, no key
inline constexpr std::string_view key = "key";
inline constexpr std::string_view keyparam = "keyparam";  // a key and a parameter
inline constexpr std::string_view custom = "custom";      // an endpoint the user gives
}  // namespace provider_kind

// GitWorktreeOwner.kind and GitCommitGroup.sourceKind: what uses a worktree or made
// a group of commits.
namespace source_kind {
inline constexpr std::string_view session = "session";
inline constexpr std::string_view routine = "routine";
}  // namespace source_kind

// BoardEntry.kind: the kinds of the project's board.
namespace board_kind {
inline constexpr std::string_view fact = "FACT";
inline constexpr std::string_view observed = "OBSERVED";
inline constexpr std::string_view fail = "FAIL";
inline constexpr std::string_view claim = "CLAIM";
inline constexpr std::string_view patch_summary = "PATCH_SUMMARY";
}  // namespace board_kind

}  // namespace brelk::tov
