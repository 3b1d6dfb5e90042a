#pragma once

// Firing a routine: every fire, whatever started it, runs through fire_trigger.
// Automatic fires (timers, file changes, finished rounds, released parked fires)
// arrive through spawn_trigger_run as tasks of their own; run-now calls
// fire_trigger directly. A fire prompts the routine's agent session or starts a
// run of its flow, under the rate limit of file routines, the agent in-flight
// set, the flow routines' concurrency and the failure count, and leaves its
// result in the row (last_outcome, last_error, consecutive_failures, enabled,
// auto_paused). Outcomes are written only by the routine's latest fire.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brelk/tov_host/routines/automation.hpp"

namespace brelk::host::routines {

// A fire as it began: the row after the "started" update, the error it had
// before (kept), and the fire's number.
struct FireRecord {
    tov::FlowTriggerView row;
    std::optional<std::string> kept_error;
    std::uint64_t number = 0;
};

// Runs an automatic fire as a task of its own; nothing while stopping.
void spawn_trigger_run(const std::shared_ptr<AutomationService>& service,
                       tov::FlowTriggerView routine, FireContext context);

// The fire; the row as stored after it, or nothing when the routine is gone, was
// not due or the service was stopping.
boost::asio::awaitable<std::optional<tov::FlowTriggerView>> fire_trigger(
    std::shared_ptr<AutomationService> service, tov::FlowTriggerView routine, FireContext context,
    bool manual);

// Writes the outcome of a fire unless a newer fire of the routine began.
void record_outcome(AutomationService& service, const FireRecord& fire, const std::string& outcome,
                    std::optional<std::string> error);

// Writes one outcome into the row and saves it; the caller holds the ledger lock.
void apply_outcome(AutomationService& service, tov::FlowTriggerView row, const std::string& outcome,
                   std::optional<std::string> error, std::optional<std::string> kept);

// The flow hub's run-finished callback: records the end of a started flow run
// and fires again the parked fires of the same flow.
void on_flow_run_finished(const std::weak_ptr<AutomationService>& service,
                          const tov::FlowRunView& run);

// The text an agent routine sends: the round context lines, an empty line and
// the prompt; the prompt alone without context.
std::string routine_prompt_text(const std::string& prompt, const FireContext& context);

}  // namespace brelk::host::routines
