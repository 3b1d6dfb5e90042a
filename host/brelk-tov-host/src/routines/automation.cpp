#include "brelk/tov_host/routines/automation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "brelk/tov_contracts/schedule.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "routines/routine_fire.hpp"
#include "routines/routine_rounds.hpp"
#include "routines/routine_timers.hpp"
#include "routines/routine_watchers.hpp"

namespace brelk::host::routines {

namespace asio = boost::asio;

namespace {

class HubRoutineFlows final : public RoutineFlows {
  public:
    HubRoutineFlows(std::shared_ptr<flows::FlowHub> hub, StartTriggeredRun start)
        : hub_(std::move(hub)), start_(std::move(start)) {}

    Result<std::string> resolve(const std::string& project, const std::string& flow_path) override {
        return flows::resolve_flow_path(project, flow_path);
    }

    std::size_t active_runs(const std::string& project, const std::string& resolved) override {
        if (!hub_) return 0;
        return hub_->with_table(
            [&](const flows::FlowHub::RunTable& runs, const flows::FlowHub::RunTable& latest) {
                flows::RunCursor cursor{runs.begin(), runs.end(), &latest};
                std::size_t count = 0;
                while (flows::next_active_run_for_flow(cursor, project, resolved)) ++count;
                return count;
            });
    }

    void cancel_runs(const std::string& project, const std::string& resolved) override {
        if (hub_) flows::cancel_active_runs(*hub_, project, resolved);
    }

    Result<tov::FlowRunView> start(const std::string& project, tov::TovCommand command) override {
        if (!start_) return fail(ErrorKind::Closed, "Flow runs are unavailable.");
        return start_(project, std::move(command));
    }

  private:
    std::shared_ptr<flows::FlowHub> hub_;
    StartTriggeredRun start_;
};

}  // namespace

std::shared_ptr<RoutineFlows> hub_routine_flows(std::shared_ptr<flows::FlowHub> hub,
                                                StartTriggeredRun start) {
    return std::make_shared<HubRoutineFlows>(std::move(hub), std::move(start));
}

AutomationService::AutomationService(AutomationSettings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock ? settings_.clock : system_routine_clock()) {}

void AutomationService::shutdown() { routines::shutdown(*this); }

void AutomationService::register_callbacks(links::RoutineCallbacks callbacks) {
    on_change_.with([&](auto& slot) { slot = std::move(callbacks.on_change); });
    trusted_.with([&](auto& slot) { slot = std::move(callbacks.trusted); });
    sessions_.with([&](auto& slot) { slot = std::move(callbacks.sessions); });
}

void AutomationService::on_round_completed(const brelk::sessions::runtime::CompletedRound& round) {
    routines::on_round_completed(shared_from_this(), round);
}

void AutomationService::on_agent_turn_finished(
    const brelk::sessions::runtime::RoundOutcome& outcome) {
    routines::on_agent_turn_finished(*this, outcome);
}

void AutomationService::refresh_file_watchers() {
    routines::refresh_file_watchers(shared_from_this());
}

void AutomationService::notify_changed() { routines::notify_changed(*this); }

void AutomationService::start_background_loop() {
    if (stopping()) return;
    asio::co_spawn(settings_.executor, timer_loop(shared_from_this()), asio::detached);
}

std::function<void()> AutomationService::change_callback() const {
    return on_change_.with([](const auto& slot) { return slot; });
}

links::FolderTrustCheck AutomationService::trust_check() const {
    return trusted_.with([](const auto& slot) { return slot; });
}

links::RoutineSessionOps AutomationService::session_ops() const {
    return sessions_.with([](const auto& slot) { return slot; });
}

void AutomationService::log_failure(std::string_view operation, std::string_view message) const {
    if (settings_.failure_log) settings_.failure_log(operation, message);
}

void AutomationService::fire_began() { running_.fetch_add(1); }

void AutomationService::fire_ended() {
    if (running_.fetch_sub(1) == 1) {
        const std::lock_guard lock(idle_mutex_);
        idle_.notify_all();
    }
}

bool AutomationService::wait_idle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(idle_mutex_);
    return idle_.wait_for(lock, bound, [this] { return running_.load() == 0; });
}

void notify_changed(AutomationService& service) {
    if (const auto callback = service.change_callback()) callback();
}

bool is_project_trusted(AutomationService& service, const std::string& project) {
    const auto check = service.trust_check();
    return !check || check(project);
}

void shutdown(AutomationService& service) {
    AutomationState& state = service.state();
    if (state.stopping.exchange(true)) return;
    state.cancel.cancel();
    state.wake.notify_one();  // kept when the loop is between waits
    stop_file_watchers(service);
    auto pending =
        state.debounces.with([](auto& debounces) { return std::exchange(debounces, {}); });
    for (const auto& [id, token] : pending) token.cancel();
}

tov::CommandReply routines_changed(AutomationService& service,
                                   std::optional<tov::FlowTriggerView> routine) {
    service.refresh_file_watchers();
    service.wake_timers();
    notify_changed(service);
    tov::CommandReply reply;
    reply.trigger = std::move(routine);
    return reply;
}

Result<std::string> require_trigger_id(const tov::TovCommand& command) {
    const std::optional<std::string>& id = command.trigger_id ? command.trigger_id : command.key;
    if (!id || id->empty()) return fail(ErrorKind::Input, "Trigger id is required.");
    return *id;
}

Result<tov::FlowTriggerView> find_project_trigger(const stores::AutomationDb& store,
                                                  std::string_view project, std::string_view id) {
    auto found = store.find_trigger(project, id);
    if (!found) return fail(ErrorKind::NotFound, "Trigger not found in this project.");
    return std::move(*found);
}

Result<std::optional<UtcTime>> parse_trigger_kind(std::string_view kind, std::string_view spec,
                                                  bool enabled, UtcTime now) {
    if (kind == tov::trigger_kind::round_completed) return std::optional<UtcTime>();
    if (kind == tov::trigger_kind::file && !spec.empty()) return std::optional<UtcTime>();
    if (kind != tov::trigger_kind::timer)
        return fail(ErrorKind::Input,
                    "Choose a timer schedule, a round trigger or a file pattern.");
    auto next = tov::schedule::try_compute_next(spec, now);
    if (!next) return std::unexpected(next.error());
    if (!enabled) return std::optional<UtcTime>();
    return std::optional<UtcTime>(*next);
}

Result<std::optional<UtcTime>> parse_trigger_kind(std::string_view kind, std::string_view spec,
                                                  bool enabled) {
    const auto now =
        std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
    return parse_trigger_kind(kind, spec, enabled, now);
}

void cancel_debounce(AutomationService& service, std::string_view routine_id) {
    auto token = service.state().debounces.with(
        [&](auto& debounces) -> std::optional<common::CancellationToken> {
            const auto found = debounces.find(routine_id);
            if (found == debounces.end()) return std::nullopt;
            auto taken = std::move(found->second);
            debounces.erase(found);
            return taken;
        });
    if (token) token->cancel();
}

namespace {

void drop_parked_fire(AutomationService& service, std::string_view routine_id) {
    service.state().pending_flow_fires.with([&](auto& pending) {
        if (const auto found = pending.find(routine_id); found != pending.end())
            pending.erase(found);
    });
}

}  // namespace

void remove_watch(AutomationService& service, std::string_view routine_id) {
    cancel_debounce(service, routine_id);
    drop_parked_fire(service, routine_id);
}

void routine_switched_on(AutomationService& service, std::string_view routine_id) {
    service.state().rates.with([&](auto& rates) {
        if (const auto found = rates.find(routine_id); found != rates.end()) rates.erase(found);
    });
}

void forget_routine(AutomationService& service, std::string_view routine_id) {
    service.state().ledger.with([&](RoutineLedger& ledger) {
        if (const auto found = ledger.latest_fire.find(routine_id);
            found != ledger.latest_fire.end()) {
            ledger.latest_fire.erase(found);
        }
        if (const auto found = ledger.last_started_run.find(routine_id);
            found != ledger.last_started_run.end()) {
            ledger.last_started_run.erase(found);
        }
    });
    remove_watch(service, routine_id);
}

asio::awaitable<tov::CommandReply> run_trigger_now(std::shared_ptr<AutomationService> service,
                                                   tov::FlowTriggerView routine) {
    auto fire = fire_trigger(service, routine, std::nullopt, true);
    auto stored = co_await std::move(fire);
    tov::CommandReply reply;
    reply.trigger = stored ? std::move(*stored) : std::move(routine);
    co_return reply;
}

}  // namespace brelk::host::routines
