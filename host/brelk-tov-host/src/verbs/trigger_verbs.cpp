#include "verbs/trigger_verbs.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs::trigger_verbs {

namespace asio = boost::asio;

namespace {

constexpr std::array kConcurrencies{"parallel", "skip", "queue_latest", "cancel_previous"};

std::unexpected<Error> refuse(std::string text) { return fail(ErrorKind::Input, std::move(text)); }

std::string trimmed(std::string_view text) { return std::string(common::text::trim(text)); }

bool known_concurrency(std::string_view mode) {
    return std::ranges::find(kConcurrencies, mode) != kConcurrencies.end();
}

std::int32_t clamp_debounce(std::int32_t ms) {
    if (ms == 0) return kMinDebounceMs;
    return std::clamp(ms, kMinDebounceMs, kMaxDebounceMs);
}

std::int32_t clamp_failures(std::int32_t count) {
    if (count == 0) return kDefaultMaxFailures;
    return std::min(count, kMaxFailures);
}

// What a save needs besides the stored rows, worked out in the request's task so
// that its texts come out in the request's language.
struct SaveInput {
    std::string project;
    tov::FlowTriggerView request;
    Result<std::string> flow_path;  // the request's flow file resolved (flow targets only)
    links::RoutineSessionOps sessions;
    bool has_sessions = false;
};

// The agent side of a routine: its session created, checked or renamed.
Status apply_agent_target(const SaveInput& input,
                          const std::optional<tov::FlowTriggerView>& existing,
                          tov::FlowTriggerView& record) {
    if (!input.has_sessions) return refuse("Agent sessions are unavailable.");
    const tov::FlowTriggerView& request = input.request;
    const bool kind_fits = request.kind == tov::trigger_kind::timer ||
                           request.kind == tov::trigger_kind::round_completed;
    if (!kind_fits || common::text::is_blank(request.name) ||
        common::text::is_blank(request.prompt)) {
        return refuse("An agent routine needs a name, a trigger and a prompt.");
    }
    const bool names_session = request.session_id && !request.session_id->empty();
    if (names_session && (!existing || request.session_id != existing->session_id)) {
        return refuse("Cannot change the session of an agent routine.");
    }
    if (!existing) {
        std::string id = input.sessions.create(input.project, record.name);
        if (id.empty()) return refuse("Agent sessions are unavailable.");
        record.session_id = std::move(id);
    } else {
        if (!existing->session_id || existing->session_id->empty())
            return refuse("The routine has no session.");
        record.session_id = existing->session_id;
        if (record.name != existing->name && input.sessions.rename) {
            input.sessions.rename(input.project, *record.session_id, record.name);
        }
    }
    record.flow_path.clear();
    record.concurrency = "skip";
    return {};
}

Status apply_flow_target(const SaveInput& input,
                         const std::optional<tov::FlowTriggerView>& existing,
                         tov::FlowTriggerView& record) {
    if (!input.flow_path) return std::unexpected(input.flow_path.error());
    if (existing && !common::text::iequals_ascii(*input.flow_path, existing->flow_path)) {
        return refuse("Cannot change the flow of an existing routine.");
    }
    record.flow_path = *input.flow_path;
    record.prompt.clear();
    record.session_id.reset();
    return {};
}

// The checks and the write of a save; runs under the routine ledger's lock.
Result<tov::FlowTriggerView> save_locked(routines::AutomationService& service,
                                         const SaveInput& input) {
    const tov::FlowTriggerView& request = input.request;
    std::optional<tov::FlowTriggerView> existing;
    if (!common::text::is_blank(request.id)) {
        auto found =
            routines::find_project_trigger(service.store(), input.project, trimmed(request.id));
        if (!found) return std::unexpected(found.error());
        if (found->kind != request.kind || found->target_kind != request.target_kind) {
            return refuse("Cannot change a routine's target or trigger kind.");
        }
        existing = std::move(*found);
    }

    const std::string spec = trimmed(request.spec);
    const bool enabled = existing ? existing->enabled : request.enabled;
    std::optional<routines::UtcTime> next_run;
    if (existing && spec == existing->spec) {
        next_run = existing->next_run_utc;
    } else {
        auto parsed =
            routines::parse_trigger_kind(request.kind, spec, enabled, service.clock().now());
        if (!parsed) return std::unexpected(parsed.error());
        next_run = *parsed;
    }

    tov::FlowTriggerView record;
    record.id = existing ? existing->id : platform::new_uuid_hex();
    record.project = input.project;
    record.flow_path = request.flow_path;
    record.kind = request.kind;
    record.name = trimmed(request.name);
    record.target_kind = request.target_kind;
    record.prompt = request.prompt;
    record.session_id = request.session_id;
    record.enabled = enabled;
    record.spec = spec;
    record.model_filter = trimmed(request.model_filter);
    record.concurrency = known_concurrency(request.concurrency) ? request.concurrency : "skip";
    record.debounce_ms = clamp_debounce(request.debounce_ms);
    record.max_consecutive_failures = clamp_failures(request.max_consecutive_failures);
    record.next_run_utc = next_run;
    if (existing) {
        record.last_outcome = existing->last_outcome;
        record.consecutive_failures = existing->consecutive_failures;
        record.auto_paused = existing->auto_paused;
        record.last_run_utc = existing->last_run_utc;
        record.last_error = existing->last_error;
    }

    Status target =
        request.target_kind == tov::target_kind::agent ? apply_agent_target(input, existing, record)
        : request.target_kind == tov::target_kind::flow ? apply_flow_target(input, existing, record)
                                                        : refuse("Unknown routine target.");
    if (!target) return std::unexpected(target.error());
    if (auto saved = service.store().save_trigger(record); !saved)
        return std::unexpected(saved.error());
    return record;
}

// Runs `work` under the routine ledger's lock on the blocking pool.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> locked(routines::AutomationService& service, F work) {
    co_return co_await service.blocking([&service, work = std::move(work)]() mutable {
        return service.state().ledger.with([&](routines::RoutineLedger&) { return work(); });
    });
}

std::unexpected<Error> trust_required() {
    return fail(ErrorKind::Input, tov::tov_text::text("WorkspaceTrustRequired"));
}

asio::awaitable<links::CommandOutcome> save(std::shared_ptr<routines::AutomationService> service,
                                            const tov::TovCommand& command) {
    if (!routines::is_project_trusted(*service, command.project)) co_return trust_required();
    if (!command.trigger) co_return refuse("Trigger is required.");
    SaveInput input{.project = command.project,
                    .request = *command.trigger,
                    .flow_path = std::string(),
                    .sessions = service->session_ops(),
                    .has_sessions = false};
    input.has_sessions = static_cast<bool>(input.sessions.create);
    if (input.request.target_kind == tov::target_kind::flow)
        input.flow_path = flows::resolve_flow_path(input.project, input.request.flow_path);
    auto saved =
        co_await locked(*service, [&service, &input] { return save_locked(*service, input); });
    if (!saved) co_return std::unexpected(saved.error());
    co_return routines::routines_changed(*service, std::move(*saved));
}

asio::awaitable<links::CommandOutcome> remove(std::shared_ptr<routines::AutomationService> service,
                                              const tov::TovCommand& command) {
    auto id = routines::require_trigger_id(command);
    if (!id) co_return std::unexpected(id.error());
    const std::string& project = command.project;
    auto found = co_await locked(*service, [&]() -> Result<tov::FlowTriggerView> {
        auto routine = routines::find_project_trigger(service->store(), project, *id);
        // A failed delete leaves the row and the cached list as they were.
        if (routine) static_cast<void>(service->store().delete_trigger(routine->id));
        return routine;
    });
    if (!found) co_return std::unexpected(found.error());
    routines::forget_routine(*service, found->id);
    if (found->target_kind == tov::target_kind::agent && found->session_id &&
        !found->session_id->empty()) {
        if (const auto release = service->session_ops().release)
            release(project, *found->session_id);
    }
    co_return routines::routines_changed(*service, std::move(*found));
}

asio::awaitable<links::CommandOutcome> toggle(std::shared_ptr<routines::AutomationService> service,
                                              const tov::TovCommand& command) {
    const bool wanted = command.enabled.value_or(true);
    if (wanted && !routines::is_project_trusted(*service, command.project))
        co_return trust_required();
    auto id = routines::require_trigger_id(command);
    if (!id) co_return std::unexpected(id.error());
    const std::string& project = command.project;
    auto switched = co_await locked(*service, [&]() -> Result<tov::FlowTriggerView> {
        auto routine = routines::find_project_trigger(service->store(), project, *id);
        if (!routine) return routine;
        auto next = routines::parse_trigger_kind(routine->kind, routine->spec, wanted,
                                                 service->clock().now());
        if (!next) return std::unexpected(next.error());
        routine->enabled = wanted;
        routine->auto_paused = false;
        if (wanted) {
            routine->consecutive_failures = 0;
            routine->last_error.reset();
        }
        routine->next_run_utc = *next;
        if (auto saved = service->store().save_trigger(*routine); !saved)
            return std::unexpected(saved.error());
        return routine;
    });
    if (!switched) co_return std::unexpected(switched.error());
    if (wanted) {
        routines::routine_switched_on(*service, switched->id);
    } else {
        routines::remove_watch(*service, switched->id);
    }
    co_return routines::routines_changed(*service, std::move(*switched));
}

asio::awaitable<links::CommandOutcome> run_now(std::shared_ptr<routines::AutomationService> service,
                                               const tov::TovCommand& command) {
    if (!routines::is_project_trusted(*service, command.project)) co_return trust_required();
    auto id = routines::require_trigger_id(command);
    if (!id) co_return std::unexpected(id.error());
    auto routine = routines::find_project_trigger(service->store(), command.project, *id);
    if (!routine) co_return std::unexpected(routine.error());
    auto fired = routines::run_trigger_now(service, std::move(*routine));
    co_return co_await std::move(fired);
}

asio::awaitable<links::CommandOutcome> pause(std::shared_ptr<routines::AutomationService> service,
                                             const tov::TovCommand& command) {
    const bool paused = command.enabled.value_or(true);
    const std::string& project = command.project;
    // A failed write leaves the paused set as it was and is not reported.
    co_await locked(
        *service, [&] { static_cast<void>(service->store().set_project_paused(project, paused)); });
    co_return routines::routines_changed(*service);
}

using Outcome = asio::awaitable<links::CommandOutcome>;

using Routines = std::shared_ptr<routines::AutomationService>;

constexpr std::array kTriggerVerbs{
    FamilyVerb<Routines>{
        tov::verbs::flow_trigger_save,
        [](sessions::SessionHub&, Routines& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await save(context, command);
        }},
    FamilyVerb<Routines>{
        tov::verbs::flow_trigger_delete,
        [](sessions::SessionHub&, Routines& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await remove(context, command);
        }},
    FamilyVerb<Routines>{
        tov::verbs::flow_trigger_toggle,
        [](sessions::SessionHub&, Routines& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await toggle(context, command);
        }},
    FamilyVerb<Routines>{
        tov::verbs::flow_trigger_run_now,
        [](sessions::SessionHub&, Routines& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await run_now(context, command);
        }},
    FamilyVerb<Routines>{
        tov::verbs::automation_pause,
        [](sessions::SessionHub&, Routines& context, const tov::TovCommand& command) -> Outcome {
            co_return co_await pause(context, command);
        }},
};

constexpr std::array kTriggerVerbsNames = verb_names_of(kTriggerVerbs);

}  // namespace

std::span<const std::string_view> verb_names() { return kTriggerVerbsNames; }

links::VerbHandler handler(std::shared_ptr<routines::AutomationService> routines) {
    return [routines](sessions::SessionHub& hub,
                      const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto* verb = find_verb(kTriggerVerbs, command.action);
        if (!verb)
            co_return fail(ErrorKind::Unsupported, tov::tov_text::text("UnknownFlowCommand"));
        Routines context = routines;
        co_return co_await verb->run(hub, context, command);
    };
}

}  // namespace brelk::host::verbs::trigger_verbs
