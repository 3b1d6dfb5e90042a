/*
 * Edits a project's hooks. Each verb checks its request in the coroutine, does its look-up and
 * write on the hub's blocking pool under the hook edit lock, and passes the result to a shared
 * reply builder. Saving a hook or switching one on needs a trusted workspace; switching one off or
 * deleting it does not. One table of rows drives both the dispatch and the published list of
 * names.
 */
#include "verbs/hook_verbs.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/hooks.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"
#include "brelk/tov_host/hooks/hooks.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/hub_blocking.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs::hook_verbs {

namespace asio = boost::asio;

namespace {

std::unexpected<Error> refuse(std::string text) { return fail(ErrorKind::Input, std::move(text)); }

std::string trimmed(std::string_view text) { return std::string(common::text::trim(text)); }

// The stores the verbs work on, shared by the requests of one handler. `store` must be set;
// `trust` may be null.
struct HookVerbs {
    std::shared_ptr<stores::AutomationDb> store;
    std::shared_ptr<stores::TrustStore> trust;

    bool trusted(const std::string& project) const {
        return !trust || stores::is_workspace_trusted(*trust, project);
    }
};

// An iteration limit below one (unset, or a count no run could honour) takes the default.
std::int32_t clamp_iterations(std::int32_t count) {
    // With the limits 3 and 20: 0 and -4 give 3, 1 stays 1, and 50 gives 20.
    if (count < 1) return kDefaultIterations;
    return std::min(count, kMaxIterations);
}

// The reply of a successful hook verb.
tov::CommandReply changed(sessions::SessionHub& hub, const HookVerbs& verbs,
                          const std::string& project, std::optional<tov::SessionHookView> hook) {
    // Callers get here after the edit lock is released, so the list read below may already hold
    // another request's edit and be newer than `hook`.
    hub.publish_change();
    tov::CommandReply reply;
    reply.accepted = true;
    reply.hook = std::move(hook);
    reply.hooks = verbs.store->list_hooks(project);
    return reply;
}

// The checks and the write of hook-save; `flow_path` is the request's flow file
// resolved against the project (flow targets only).
Result<tov::SessionHookView> save_locked(HookVerbs& verbs, const std::string& project,
                                         const tov::SessionHookView& request,
                                         const Result<std::string>& flow_path) {
    // Held until the return, so that look-up and write are one step. Otherwise a toggle or delete
    // in between could be undone by writing back values read before it.
    const auto edit = verbs.store->lock_hook_edits();
    std::optional<tov::SessionHookView> existing;
    // A non-blank id means an edit and must name a hook of this project. An unknown id is an
    // error; it does not create a hook under that id.
    if (!common::text::is_blank(request.id)) {
        auto found = hooks::find_hook(*verbs.store, project, trimmed(request.id));
        if (!found) return std::unexpected(found.error());
        existing = std::move(*found);
    }
    // Filled field by field from an empty record rather than copied from the request, so that
    // parts that do not fit the target, such as a prompt sent with a flow hook, are not stored.
    // The project comes from the command.
    tov::SessionHookView record;
    record.project = project;
    record.name = trimmed(request.name);
    if (record.name.empty()) return refuse("Hook name is required.");
    if (request.target_kind != tov::target_kind::agent &&
        request.target_kind != tov::target_kind::flow)
        return refuse("Unknown hook target.");
    record.target_kind = request.target_kind;
    record.max_iterations = clamp_iterations(request.max_iterations);
    record.event = trimmed(request.event);
    // A blank event takes the only supported one. Surrounding blanks are dropped but case counts:
    // " after_round " passes, "After_Round" is refused.
    if (record.event.empty()) record.event = "after_round";
    if (record.event != "after_round") return refuse("Unsupported hook event.");
    record.id = existing ? existing->id : platform::new_uuid_hex();
    // An edit keeps the stored switch whatever the request says, since switching belongs to
    // `toggle`, which also handles the last error. Only a new hook takes the request's value.
    record.enabled = existing ? existing->enabled : request.enabled;
    record.model_filter = trimmed(request.model_filter);
    if (record.target_kind == tov::target_kind::agent) {
        if (!request.model || common::text::is_blank(request.model->model))
            return refuse("An agent hook requires a model.");
        if (common::text::is_blank(request.prompt))
            return refuse("An agent hook requires a prompt.");
        record.model = request.model;
        record.prompt = request.prompt;
        record.permission_mode = tov::hooks::normalize_permission_mode(request.permission_mode);
    } else {
        // The path was resolved before the lock was taken. Its error is carried to this point so
        // that a missing name or an unsupported event is answered first.
        if (!flow_path) return std::unexpected(flow_path.error());
        record.flow_path = *flow_path;
        // Fixed for flow hooks; the mode in the request is ignored.
        record.permission_mode = "read_only";
    }
    // The outcome of the last run is taken from the stored hook, not from the request, so an edit
    // neither loses nor alters it. A new hook starts without one.
    if (existing) {
        record.last_outcome = existing->last_outcome;
        record.last_run_utc = existing->last_run_utc;
        record.last_error = existing->last_error;
    }
    if (auto saved = verbs.store->save_hook(record); !saved) return std::unexpected(saved.error());
    return record;
}

asio::awaitable<links::CommandOutcome> save(sessions::SessionHub& hub,
                                            std::shared_ptr<HookVerbs> verbs,
                                            const tov::TovCommand& command) {
    if (!verbs->trusted(command.project))
        co_return refuse(tov::tov_text::text("WorkspaceTrustRequired"));
    if (!command.hook) co_return refuse("Hook payload is required.");
    const std::string& project = command.project;
    const tov::SessionHookView& request = *command.hook;
    Result<std::string> flow_path = std::string();
    // For an agent hook the path stays an empty string, which save_locked does not read.
    if (request.target_kind == tov::target_kind::flow)
        flow_path = flows::resolve_flow_path(project, request.flow_path);
    // The references stay valid because this coroutine is suspended until the work is done. The
    // edit lock is taken and released within the lambda, so it is not held across a suspension.
    auto saved = co_await sessions::run_on_hub_pool(
        hub, [&] { return save_locked(*verbs, project, request, flow_path); });
    if (!saved) co_return std::unexpected(saved.error());
    co_return changed(hub, *verbs, project, std::move(*saved));
}

asio::awaitable<links::CommandOutcome> toggle(sessions::SessionHub& hub,
                                              std::shared_ptr<HookVerbs> verbs,
                                              const tov::TovCommand& command) {
    // A command without `enabled` switches the hook on, and so needs trust as well.
    const bool wanted = command.enabled.value_or(true);
    if (wanted && !verbs->trusted(command.project))
        co_return refuse(tov::tov_text::text("WorkspaceTrustRequired"));
    auto id = hooks::require_hook_id(command);
    if (!id) co_return std::unexpected(id.error());
    const std::string& project = command.project;
    auto switched = co_await sessions::run_on_hub_pool(hub, [&]() -> Result<tov::SessionHookView> {
        const auto edit = verbs->store->lock_hook_edits();
        auto hook = hooks::find_hook(*verbs->store, project, *id);
        if (!hook) return hook;
        hook->enabled = wanted;
        // Switching on starts with a clean slate; switching off leaves the last error readable.
        if (wanted) hook->last_error.reset();
        // The whole record read above is written back, which is why the lock has to cover the read
        // too.
        if (auto saved = verbs->store->save_hook(*hook); !saved)
            return std::unexpected(saved.error());
        return hook;
    });
    if (!switched) co_return std::unexpected(switched.error());
    co_return changed(hub, *verbs, project, std::move(*switched));
}

asio::awaitable<links::CommandOutcome> remove(sessions::SessionHub& hub,
                                              std::shared_ptr<HookVerbs> verbs,
                                              const tov::TovCommand& command) {
    auto id = hooks::require_hook_id(command);
    if (!id) co_return std::unexpected(id.error());
    const std::string& project = command.project;
    auto found = co_await sessions::run_on_hub_pool(hub, [&]() -> Status {
        const auto edit = verbs->store->lock_hook_edits();
        auto hook = hooks::find_hook(*verbs->store, project, *id);
        if (!hook) return std::unexpected(hook.error());
        // A failed delete keeps the row and the cached hooks and is not reported.
        static_cast<void>(verbs->store->delete_hook(hook->id));
        return {};
    });
    if (!found) co_return std::unexpected(found.error());
    // No single hook is returned. The reply's list shows the result: a hook whose delete failed is
    // still in it.
    co_return changed(hub, *verbs, project, std::nullopt);
}

using Outcome = asio::awaitable<links::CommandOutcome>;
using Hooks = std::shared_ptr<HookVerbs>;

// The row functions capture nothing and get what they need as arguments, which lets the table be a
// compile-time constant.
constexpr std::array kHookVerbs{
    FamilyVerb<Hooks>{tov::verbs::hook_save,
                      [](sessions::SessionHub& hub, Hooks& verbs, const tov::TovCommand& command)
                          -> Outcome { co_return co_await save(hub, verbs, command); }},
    FamilyVerb<Hooks>{tov::verbs::hook_toggle,
                      [](sessions::SessionHub& hub, Hooks& verbs, const tov::TovCommand& command)
                          -> Outcome { co_return co_await toggle(hub, verbs, command); }},
    FamilyVerb<Hooks>{tov::verbs::hook_delete,
                      [](sessions::SessionHub& hub, Hooks& verbs, const tov::TovCommand& command)
                          -> Outcome { co_return co_await remove(hub, verbs, command); }},
};

// Derived from the table, so a new row is served and listed together.
constexpr std::array kHookVerbNames = verb_names_of(kHookVerbs);

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it.
std::span<const std::string_view> verb_names() { return kHookVerbNames; }

links::VerbHandler handler(std::shared_ptr<stores::AutomationDb> store,
                           std::shared_ptr<stores::TrustStore> trust) {
    auto verbs = std::make_shared<HookVerbs>();
    verbs->store = std::move(store);
    verbs->trust = std::move(trust);
    return [verbs](sessions::SessionHub& hub,
                   const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto* verb = find_verb(kHookVerbs, command.action);
        if (!verb) co_return fail(ErrorKind::Unsupported, "Unknown hook command.");
        // The copy keeps the stores alive for the whole verb. It is also needed because rows take
        // a mutable reference, and the captured pointer is const inside this lambda.
        Hooks context = verbs;
        co_return co_await verb->run(hub, context, command);
    };
}

}  // namespace brelk::host::verbs::hook_verbs
