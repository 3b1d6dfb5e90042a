#pragma once

// The routine service: the one object per host that keeps routines working. It
// owns no rows (routines are rows of automation.sqlite) but the run-time state
// around them: the timer loop and its wake signal, the file watchers and their
// pending debounced fires, the file routines' rate history, the agent routines
// whose fire is under way, the parked flow fires and the ledger of fire numbers.
//
//     auto routines = std::make_shared<AutomationService>(std::move(settings));
//     hub_services.automation = routines;          // the hub registers its callbacks
//     ...
//     auto reply = routines::routines_changed(*routines, saved);  // after a verb's write
//     auto fired = co_await routines::run_trigger_now(routines, routine);
//
// Lock order: the routine ledger first, then the store's own locks; the flow
// start lock, then the pending fires. The other maps are locked only for their
// own reads and writes, no lock is held across a wait, and callbacks run with no
// service lock held.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "brelk/common/blocking.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/locked.hpp"
#include "brelk/common/notify.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/flows/flows.hpp"
#include "brelk/tov_host/links/hub_services.hpp"
#include "brelk/tov_host/routines/routine_clock.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"

namespace brelk::host::routines {

// What a fire hands on: absent for timer fires and run-now, {"file": path} for
// file fires, the round context for round fires.
using FireContext = std::optional<tov::codec::TextMap>;

// The flow side of flow routines.
class RoutineFlows {
  public:
    virtual ~RoutineFlows() = default;
    // The routine's flow file resolved against its project.
    virtual Result<std::string> resolve(const std::string& project,
                                        const std::string& flow_path) = 0;
    // Live runs of the project's resolved flow file (both ignoring ASCII case).
    virtual std::size_t active_runs(const std::string& project, const std::string& resolved) = 0;
    virtual void cancel_runs(const std::string& project, const std::string& resolved) = 0;
    // Starts a whole-flow run ("flow-run" command): the new run's view or the error text.
    virtual Result<tov::FlowRunView> start(const std::string& project, tov::TovCommand command) = 0;
};

// Starts a whole-flow run of the host's flow hub.
using StartTriggeredRun =
    std::function<Result<tov::FlowRunView>(const std::string& project, tov::TovCommand command)>;

// Flow routines over the host's flow hub; runs start through `start` ("Flow runs
// are unavailable." when it is empty).
std::shared_ptr<RoutineFlows> hub_routine_flows(std::shared_ptr<flows::FlowHub> hub,
                                                StartTriggeredRun start);

struct AutomationSettings {
    std::shared_ptr<stores::AutomationDb> store;
    std::shared_ptr<RoutineFlows> flows;  // none: flow fires fail
    boost::asio::any_io_executor executor;
    common::BlockingPool* blocking = nullptr;      // walks and row writes; inline when absent
    std::shared_ptr<RoutineClock> clock;           // the system clock when absent
    std::chrono::milliseconds poll_interval{250};  // of the file watchers
    // (operation, message) to the host log.
    std::function<void(std::string_view, std::string_view)> failure_log;
};

// Fire numbers: every read-modify-write of a routine row runs under this lock.
struct RoutineLedger {
    std::uint64_t fires = 0;
    std::map<std::string, std::uint64_t, std::less<>> latest_fire;     // routine id -> number
    std::map<std::string, std::string, std::less<>> last_started_run;  // routine id -> run id
};

// A flow fire parked under "queue_latest" until a run of its flow ends.
struct ParkedFire {
    tov::FlowTriggerView routine;
    FireContext context;
};

// The service's run-time state, each part behind its own lock.
struct AutomationState {
    std::atomic<bool> stopping{false};
    common::CancellationToken cancel;                                   // ends the timer loop
    common::Notify wake;                                                // keeps one pending wake
    common::Locked<std::optional<common::CancellationToken>> watchers;  // the current generation
    common::Locked<std::map<std::string, common::CancellationToken, std::less<>>> debounces;
    common::Locked<std::map<std::string, std::deque<UtcTime>, std::less<>>> rates;
    common::Locked<std::set<std::string, std::less<>>> agent_in_flight;
    std::mutex flow_start;
    common::Locked<std::map<std::string, ParkedFire, std::less<>>> pending_flow_fires;
    common::Locked<RoutineLedger> ledger;
};

class AutomationService final : public links::AutomationLink,
                                public std::enable_shared_from_this<AutomationService> {
  public:
    explicit AutomationService(AutomationSettings settings);

    // The hub's view.
    std::size_t running_trigger_runs() const override { return running_.load(); }
    void shutdown() override;
    void register_callbacks(links::RoutineCallbacks callbacks) override;
    void on_round_completed(const brelk::sessions::runtime::CompletedRound& round) override;
    void on_agent_turn_finished(const brelk::sessions::runtime::RoundOutcome& outcome) override;
    void refresh_file_watchers() override;
    void wake_timers() override { state_.wake.notify_one(); }
    void notify_changed() override;
    bool closed() const override { return state_.stopping.load(); }
    void start_background_loop() override;

    stores::AutomationDb& store() const { return *settings_.store; }
    RoutineFlows* flows() const { return settings_.flows.get(); }
    RoutineClock& clock() const { return *clock_; }
    const AutomationSettings& settings() const { return settings_; }
    AutomationState& state() { return state_; }
    bool stopping() const { return state_.stopping.load(); }

    // The installed callbacks, each read under its own lock.
    std::function<void()> change_callback() const;
    links::FolderTrustCheck trust_check() const;
    links::RoutineSessionOps session_ops() const;
    void log_failure(std::string_view operation, std::string_view message) const;

    // Spawned fires: counted while they run; wait_idle blocks until none runs
    // (false after `bound`).
    void fire_began();
    void fire_ended();
    bool wait_idle(std::chrono::milliseconds bound) const;

    // Runs `work` on the blocking pool (inline without one).
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F work) {
        if (settings_.blocking != nullptr)
            co_return co_await common::run_blocking(*settings_.blocking, std::move(work));
        co_return work();
    }

  private:
    const AutomationSettings settings_;
    const std::shared_ptr<RoutineClock> clock_;
    AutomationState state_;
    std::atomic<std::size_t> running_{0};
    mutable std::mutex idle_mutex_;
    mutable std::condition_variable idle_;
    common::Locked<std::function<void()>> on_change_;
    common::Locked<links::FolderTrustCheck> trusted_;
    common::Locked<links::RoutineSessionOps> sessions_;
};

// Calls the change callback, when one is installed.
void notify_changed(AutomationService& service);
// The trust check of the project folder; true without one.
bool is_project_trusted(AutomationService& service, const std::string& project);
// Once: stops the timer loop, the watchers and every pending debounced fire.
void shutdown(AutomationService& service);

// After a routine was saved, deleted or switched, or a project paused or resumed:
// rebuilds the watchers, wakes the timer loop, publishes; the reply carries the
// routine given.
tov::CommandReply routines_changed(AutomationService& service,
                                   std::optional<tov::FlowTriggerView> routine = std::nullopt);

// The command's triggerId when present, else its key; "Trigger id is required."
// when the value taken is missing or empty.
Result<std::string> require_trigger_id(const tov::TovCommand& command);
// "Trigger not found in this project." for an unknown id.
Result<tov::FlowTriggerView> find_project_trigger(const stores::AutomationDb& store,
                                                  std::string_view project, std::string_view id);
// Checks a routine's trigger before it is stored and gives its first due time
// (timers only, and only when enabled), counted from `now`.
Result<std::optional<UtcTime>> parse_trigger_kind(std::string_view kind, std::string_view spec,
                                                  bool enabled, UtcTime now);
Result<std::optional<UtcTime>> parse_trigger_kind(std::string_view kind, std::string_view spec,
                                                  bool enabled);

// Drops the routine's pending debounced fire.
void cancel_debounce(AutomationService& service, std::string_view routine_id);
// Drops the pending debounced fire and the parked flow fire of a routine that is
// switched off.
void remove_watch(AutomationService& service, std::string_view routine_id);
// A routine switched on again: its rate history is erased.
void routine_switched_on(AutomationService& service, std::string_view routine_id);
// A deleted routine: its ledger entries, debounced fire and parked fire go.
void forget_routine(AutomationService& service, std::string_view routine_id);

// "flow-trigger-run-now": fires the routine as a manual fire; the reply carries
// the routine as stored after the fire.
boost::asio::awaitable<tov::CommandReply> run_trigger_now(
    std::shared_ptr<AutomationService> service, tov::FlowTriggerView routine);

}  // namespace brelk::host::routines
