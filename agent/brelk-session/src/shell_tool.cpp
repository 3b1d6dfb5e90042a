/*
 * Defines the shell tool the model calls, checks each call, and starts commands in the background
 * or ahead of time. parse_tool_call turns raw JSON into ShellToolArgs, with a refusal stored in
 * error. start_background_task and move_to_background both enter the task in the shared
 * BackgroundTasks first and end in finish_task, which stores the result and wakes the session.
 * StreamedCalls starts independent reads early and parks them in EarlyCalls, from which they are
 * taken by call id and command.
 */
#include "brelk/session/shell_tool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <limits>

#include "brelk/common/json.hpp"
#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::session::shell_tool {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// ---- Argument readers -----------------------------------------------------------------------

const Json* member(const Json& args, std::string_view key) {
    // The pointer refers into args, so it is valid only while args lives unchanged.
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> read_text(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    // A wrong type and blank text both count as absent, and the text is returned untrimmed.
    if (!v || !v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    if (common::text::is_blank(s)) return std::nullopt;
    return s;
}

// Gives three answers in two fields: absent or null has no value and no error, a fitting integer
// has a value, and anything else sets type_error.
struct IntRead {
    std::optional<std::int32_t> value;
    bool type_error = false;
};

IntRead read_int(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    if (!v || v->is_null()) return {};
    // Unsigned goes first because is_number_integer is also true for unsigned values, and reading
    // a huge one as int64 would wrap it. 2147483648 is one above the int32 maximum and becomes a
    // type error; so does 5.0, as a float matches neither branch.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return {std::nullopt, true};
        return {static_cast<std::int32_t>(u), false};
    }
    if (v->is_number_integer()) {
        const auto i = v->get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() ||
            i > std::numeric_limits<std::int32_t>::max()) {
            return {std::nullopt, true};
        }
        return {static_cast<std::int32_t>(i), false};
    }
    return {std::nullopt, true};
}

struct BoolRead {
    bool value = false;
    bool type_error = false;
};

BoolRead read_bool(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    // Absent and null mean false, while a string such as "true" is a type error.
    if (!v || v->is_null()) return {};
    if (v->is_boolean()) return {v->get<bool>(), false};
    return {false, true};
}

// Lets a call carry unused keys as null or blank text without being refused for them; false and 0
// don't qualify.
bool null_or_blank(const Json& v) {
    return v.is_null() ||
           (v.is_string() && common::text::is_blank(v.get_ref<const std::string&>()));
}

std::string wait_display(std::int32_t wait_seconds) {
    return wait_seconds > 0 ? "wait for background tasks (" + std::to_string(wait_seconds) + "s)"
                            : "status background tasks";
}

ShellToolArgs refuse(ShellToolArgs args, std::string_view text) {
    // The view set so far is kept, so a refused call can still be shown.
    args.error = std::string(text);
    return args;
}

// ---- Background task bodies -----------------------------------------------------------------

boost::asio::awaitable<void> finish_task(std::shared_ptr<ShellTool> tool, std::string id,
                                         std::string command, std::string call_id,
                                         common::Task<shell::ShellOutcome> task,
                                         common::CancellationToken cancel,
                                         std::shared_ptr<CommandCaptures> captures,
                                         common::CancellationToken ended,
                                         Clock::time_point started) {
    // Stays valid across the awaits because the coroutine's own tool pointer keeps the session
    // alive.
    const auto& session = tool->session();
    const auto joined = co_await task.join();
    // Cancellation is read after the join, so a cancel that fired at any point during the run
    // counts.
    Json result = background_result(joined, cancel.is_cancelled(), *captures, session.journal.get(),
                                    command, call_id);
    // The result is stored before anything is announced, so whoever reacts to the event, the
    // change notice or the wake-up can find it. The wake-up comes last.
    const auto wake = session.tasks->finish(id, std::move(result), ended, started);
    if (session.events) {
        events::SessionEvent event = events::BackgroundTask{id, command, false};
        co_await events::emit(*session.events, std::move(event));
    }
    session.tasks->notify_changed();
    if (wake && *wake) (*wake)();
}

boost::asio::awaitable<void> background_body(std::shared_ptr<ShellTool> tool, std::string id,
                                             std::string command, std::string call_id,
                                             common::CancellationToken cancel,
                                             std::shared_ptr<CommandCaptures> captures,
                                             common::CancellationToken ended,
                                             Clock::time_point started) {
    const auto& session = tool->session();
    // Awaited before the command is spawned, so the start event goes out ahead of the finish event
    // from finish_task.
    if (session.events) {
        events::SessionEvent event = events::BackgroundTask{id, command, true};
        co_await events::emit(*session.events, std::move(event));
    }
    auto task = common::spawn_task(session.executor,
                                   run_command_task(session.runner, command, captures, cancel));
    co_await finish_task(tool, std::move(id), std::move(command), std::move(call_id),
                         std::move(task), cancel, std::move(captures), std::move(ended), started);
}

boost::asio::awaitable<void> reminder_task(std::shared_ptr<BackgroundTasks> tasks, std::string id,
                                           std::uint32_t seconds,
                                           common::CancellationToken reminder_cancel) {
    const auto slept = co_await common::sleep_for(std::chrono::seconds(seconds), reminder_cancel);
    // A sleep that was cut short ends the task without a reminder.
    if (!slept) co_return;
    const auto wake = tasks->remind(id, static_cast<std::int32_t>(seconds));
    if (wake && *wake) (*wake)();
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------

ToolCallView ToolCallView::refused(std::string id, std::uint32_t turn, std::string tool_name) {
    ToolCallView view;
    view.id = std::move(id);
    view.name = std::move(tool_name);
    view.turn = turn;
    return view;
}

ToolCallView ToolCallView::shell(std::string id, std::uint32_t turn, std::string display,
                                 std::optional<std::uint32_t> timeout) {
    ToolCallView view;
    view.id = std::move(id);
    view.name = "shell";
    view.display = std::move(display);
    view.timeout = timeout;
    view.turn = turn;
    return view;
}

// ---- Definition -----------------------------------------------------------------------------

Json tool_definition(const ToolSettings& settings) {
    const std::string shell_name = shell::runner::shell_display_name(
        settings.bash ? shell::ShellKind::Bash : shell::ShellKind::PowerShell);
    const std::string description =
        settings.read_only ? "Run read-only " + shell_name +
                                 " commands in the working directory. Writes outside the session "
                                 "scratch directory "
                                 "are blocked."
                           : "Run " + shell_name + " commands in the working directory.";
    Json properties = Json::object();
    properties["action"] =
        Json{{"type", "string"},
             {"description",
              "status or cancel background tasks; omit taskId on status to wait/list all."},
             {"enum", Json::array({"status", "cancel"})}};
    properties["background"] =
        Json{{"type", "boolean"},
             {"description",
              "Start in background and return taskId; optional timeout sets a reminder."}};
    properties["command"] = Json{{"type", "string"}};
    // The key is only offered when parallel reads are on; parse_tool_call reads it whatever this
    // setting says.
    if (settings.parallel_reads) {
        properties["independentRead"] = Json{{"type", "boolean"},
                                             {"description",
                                              "For independent reads with known arguments, send "
                                              "multiple shell calls in one turn with "
                                              "independentRead=true. Never mark writes (including "
                                              "scratch/history edits) or calls that depend on "
                                              "another result."}};
    }
    properties["taskId"] = Json{
        {"type", "string"}, {"description", "Task ID (required for cancel; optional for status)."}};
    properties["timeout"] = Json{{"type", "integer"},
                                 {"description",
                                  "Optional soft timeout in seconds: move a foreground command to "
                                  "background (default " +
                                      std::to_string(kDefaultForegroundTimeout) +
                                      "s), or set a background reminder (default none)."},
                                 {"maximum", kMaxTimeoutSeconds},
                                 {"minimum", 1}};
    properties["waitSeconds"] = Json{{"type", "integer"},
                                     {"description", "Seconds to wait during action:status."},
                                     {"maximum", kMaxTimeoutSeconds},
                                     {"minimum", 0}};
    Json function{{"description", description},
                  {"name", "shell"},
                  {"parameters", Json{{"properties", std::move(properties)}, {"type", "object"}}}};
    return Json{{"function", std::move(function)}, {"type", "function"}};
}

// ---- Call checks ----------------------------------------------------------------------------

ShellToolArgs parse_tool_call(const Json& call, std::uint32_t turn, const TaskLookup& lookup) {
    ShellToolArgs out;
    // A fresh id for the view, which also becomes the task id for background work. The model's own
    // id is kept apart in call_id.
    const std::string view_id = platform::new_uuid_hex();
    if (call.is_object()) {
        if (const Json* id = member(call, "id"); id && id->is_string())
            out.call_id = id->get<std::string>();
    }
    const Json* function = call.is_object() ? member(call, "function") : nullptr;
    if (function && !function->is_object()) function = nullptr;
    std::string name;
    if (function) {
        if (const Json* n = member(*function, "name"); n && n->is_string())
            name = n->get<std::string>();
    }
    // Past this check function can't be null, since name is filled only from it; the dereference
    // below relies on that.
    if (name != "shell") {
        out.view = ToolCallView::refused(view_id, turn, name);
        return refuse(std::move(out), kUnknownTool);
    }
    out.view = ToolCallView::shell(view_id, turn, "", std::nullopt);

    // Starts as JSON null, so missing, non-string, unparsable or non-object arguments all end in
    // the one refusal below.
    Json args;
    const Json* raw = member(*function, "arguments");
    if (raw && raw->is_string()) {
        if (auto parsed = common::json::parse(raw->get_ref<const std::string&>());
            parsed && parsed->is_object()) {
            args = std::move(*parsed);
        }
    }
    if (!args.is_object()) return refuse(std::move(out), kExpectedObject);

    const auto action = read_text(args, "action");
    const auto command = read_text(args, "command");
    const auto task_id = read_text(args, "taskId");

    // The checks in this branch only lower valid; the refusal waits until the display is built, so
    // a bad action still shows what was asked.
    if (action) {
        const IntRead wait = read_int(args, "waitSeconds");
        bool valid = !command && !wait.type_error;
        for (const auto& [key, value] : args.items()) {
            // Any other key must be null or blank: "timeout": null passes, "timeout": 5 or
            // "background": false doesn't.
            if (key != "waitSeconds" && key != "action" && key != "taskId" && !null_or_blank(value))
                valid = false;
        }
        const std::int32_t wait_value = wait.value.value_or(0);
        // The cast folds the lower bound into the same test: -1 becomes 4294967295 and fails, as
        // does 2147484, while 2147483 passes.
        if (static_cast<std::uint32_t>(wait_value) >= 2147484u) valid = false;
        if (*action != "status" && *action != "cancel") valid = false;
        // Cancel needs a task id and takes no waitSeconds, not even 0.
        if (*action == "cancel" && (!task_id || wait.value)) valid = false;

        std::string display;
        if (task_id) {
            // The lookup is asked only for valid calls; an unknown id falls back to the plain
            // text.
            const auto known = valid && lookup ? lookup(*task_id) : std::nullopt;
            display = known ? *action + " background task: " + *known + "\nTask ID: " + *task_id
                            : *action + " background task " + *task_id;
        } else {
            display = wait_display(wait_value);
        }
        out.view.display = std::move(display);
        out.view.action = true;
        out.view.sequential = false;
        if (!valid) return refuse(std::move(out), kInvalidAction);
        out.action = action;
        out.task_id = task_id;
        out.wait_seconds = wait_value;
        return out;
    }

    out.view.display = command.value_or("");
    const Json* wait = member(args, "waitSeconds");
    // These keys belong to actions alone, so finding one here means the action was left out. A
    // waitSeconds of 0 counts as present.
    if (task_id || (wait && !null_or_blank(*wait))) return refuse(std::move(out), kMissingAction);
    const BoolRead background = read_bool(args, "background");
    if (background.type_error) return refuse(std::move(out), kExpectedBoolean);
    IntRead timeout = read_int(args, "timeout");
    // For a background start 0 means no reminder, so it is dropped before the range check; a
    // foreground 0 is refused there.
    if (background.value && timeout.value == 0) timeout.value.reset();
    if (timeout.type_error) return refuse(std::move(out), kExpectedInteger);
    if (!command) {
        out.view.display.clear();
        return refuse(std::move(out), kEmptyCommand);
    }
    // A negative value turns into a large unsigned one, so -5 fails the upper bound.
    if (timeout.value &&
        (*timeout.value == 0 || static_cast<std::uint32_t>(*timeout.value) > kMaxTimeoutSeconds)) {
        return refuse(std::move(out), kBadTimeout);
    }
    out.background = background.value;
    // Only a time-out the model gave is part of the call; a foreground call without one
    // gets the default soft time-out when it runs.
    if (timeout.value) out.view.timeout = static_cast<std::uint32_t>(*timeout.value);
    const BoolRead independent = read_bool(args, "independentRead");
    // A badly typed independentRead isn't refused, just taken as false, and a background start is
    // never an independent read. Whatever isn't independent is marked sequential.
    out.independent_read = independent.value && !independent.type_error && !out.background;
    out.view.sequential = !out.independent_read;
    return out;
}

// ---- ShellTool ------------------------------------------------------------------------------

ShellTool::ShellTool(ToolSession session)
    : session_(std::move(session)), definition_(tool_definition(session_.settings)) {}

std::shared_ptr<ShellTool> ShellTool::create(ToolSession session) {
    // Later code uses tasks without a null check, so it is filled in before the session is handed
    // over.
    if (!session.tasks) session.tasks = std::make_shared<BackgroundTasks>();
    return std::shared_ptr<ShellTool>(new ShellTool(std::move(session)));
}

TaskLookup ShellTool::task_lookup() const {
    // Holds the task registry and not the tool, so the lookup stays usable after the tool is gone.
    return [tasks = session_.tasks](std::string_view id) { return tasks->command_of(id); };
}

// ---- Background starts ----------------------------------------------------------------------

std::string moved_notice(std::uint32_t seconds) {
    return "Still running after " + std::to_string(seconds) +
           "s; moved to background. It was not killed. You will be notified when it finishes, or "
           "use shell with "
           "action:status / action:cancel.";
}

boost::asio::awaitable<CallOutcome> start_background_task(std::shared_ptr<ShellTool> tool,
                                                          ShellToolArgs call) {
    const auto& session = tool->session();
    const auto started = Clock::now();
    BackgroundTask task;
    task.view = call.view;
    task.started = started;
    task.captures = std::make_shared<CommandCaptures>();
    const std::optional<std::uint32_t> reminder =
        call.view.timeout && *call.view.timeout > 0 ? call.view.timeout : std::nullopt;
    // Set only together with reminder; the dereference where the reminder is spawned depends on
    // that pairing.
    if (reminder) task.reminder_cancel = common::CancellationToken{};
    // Everything needed later is copied out now, because enter takes the task by move. The display
    // doubles as the command text, as parse_tool_call puts the command there.
    const std::string id = task.view.id;
    const std::string command = task.view.display;
    const auto cancel = task.cancel;
    const auto ended = task.ended;
    const auto captures = task.captures;
    const auto reminder_cancel = task.reminder_cancel;
    // Entered before the spawn, so finish_task has an entry to complete even if the command ends
    // at once.
    if (!session.tasks->enter(std::move(task))) {
        // The session is closing: a command started now would run unseen.
        co_return std::unexpected(providers::ProviderError::make_cancelled());
    }
    // Detached: the reply below doesn't wait for the command, and the coroutine holds its own
    // copies and tool pointer.
    boost::asio::co_spawn(
        session.executor,
        background_body(tool, id, command, call.call_id, cancel, captures, ended, started),
        boost::asio::detached);
    if (reminder) {
        boost::asio::co_spawn(session.executor,
                              reminder_task(session.tasks, id, *reminder, *reminder_cancel),
                              boost::asio::detached);
    }
    ToolOutcome outcome;
    outcome.status = "completed";
    outcome.summary = "running";
    outcome.duration = Clock::now() - started;
    outcome.result = Json{{"state", "running"}, {"taskId", id}};
    co_return CallResult{std::move(outcome), false};
}

boost::asio::awaitable<CallOutcome> move_to_background(std::shared_ptr<ShellTool> tool,
                                                       RunningCommand command) {
    const auto& session = tool->session();
    BackgroundTask task;
    task.view = command.view;
    task.started = command.started;
    // A command run without captures gets an empty set, since finish_task dereferences the
    // pointer.
    task.captures = command.captures ? command.captures : std::make_shared<CommandCaptures>();
    // Takes over the running command's token, so cancelling the task reaches the run already under
    // way.
    task.cancel = command.cancel;
    Json record = background_task_json(task);
    const std::string id = task.view.id;
    const std::string display = task.view.display;
    const auto ended = task.ended;
    const auto captures = task.captures;
    if (!session.tasks->enter(std::move(task))) {
        // Without a registry entry nobody could follow or stop the command, so it is cancelled
        // here.
        command.cancel.cancel();
        co_return std::unexpected(providers::ProviderError::make_cancelled());
    }
    // Sent before finish_task is spawned: the command may already have ended, and its finish event
    // must not overtake this one.
    if (session.events) {
        events::SessionEvent event = events::BackgroundTask{id, display, true};
        co_await events::emit(*session.events, std::move(event));
    }
    record["notice"] = moved_notice(command.view.timeout.value_or(kDefaultForegroundTimeout));
    ToolOutcome outcome;
    outcome.status = "completed";
    outcome.summary = "backgrounded";
    outcome.duration = Clock::now() - command.started;
    outcome.result = std::move(record);
    boost::asio::co_spawn(session.executor,
                          finish_task(tool, id, display, command.call_id, std::move(command.task),
                                      command.cancel, captures, ended, command.started),
                          boost::asio::detached);
    co_return CallResult{std::move(outcome), true};
}

// ---- Early calls ----------------------------------------------------------------------------

void EarlyCalls::mark_ineligible() {
    const std::lock_guard lock(mutex_);
    // Nothing here resets the flag. Entries already in the table stay and can still be taken.
    ineligible_seen_ = true;
}

void EarlyCalls::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

bool EarlyCalls::try_insert(Key key, std::size_t capacity,
                            const std::function<EarlyEntry()>& make) {
    const std::lock_guard lock(mutex_);
    // Capacity counts entries still waiting, so take frees a place: with capacity 2, a third
    // insert fails until one is taken or retired. A repeated key keeps the first entry.
    if (ineligible_seen_ || closed_ || entries_.size() >= capacity || entries_.contains(key))
        return false;
    // make runs under the lock and only once the checks have passed, so a refused key starts no
    // command and two threads can't start the same one.
    entries_.emplace(std::move(key), make());
    return true;
}

std::optional<EarlyEntry> EarlyCalls::take(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // Moved out and erased under one lock, so an early run has just one taker; a second take finds
    // nothing.
    EarlyEntry entry = std::move(it->second);
    entries_.erase(it);
    return entry;
}

void EarlyCalls::retire_all() {
    const std::lock_guard lock(mutex_);
    // Retired entries can't be taken and no longer use capacity, but they are kept so that drain
    // still hands their tasks over.
    for (auto& [key, entry] : entries_) retired_.push_back(std::move(entry));
    entries_.clear();
}

std::vector<EarlyEntry> EarlyCalls::drain() {
    const std::lock_guard lock(mutex_);
    // Closing under the same lock as the collection means no entry can slip in after it.
    closed_ = true;
    std::vector<EarlyEntry> all = std::move(retired_);
    retired_.clear();
    for (auto& [key, entry] : entries_) all.push_back(std::move(entry));
    entries_.clear();
    return all;
}

std::size_t EarlyCalls::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

bool EarlyCalls::ineligible_seen() const {
    const std::lock_guard lock(mutex_);
    return ineligible_seen_;
}

bool EarlyCalls::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

StreamedCalls::Admission policy_admission(std::shared_ptr<events::SessionEvents> events) {
    return [events = std::move(events)](std::string_view command) {
        // Without events or a policy each command is admitted; otherwise only the exact action
        // "allow" is. The raw pointer holds because the lambda owns events.
        const auto policy = events ? events->policy.get() : nullptr;
        return !policy || policy->evaluate(command).action == "allow";
    };
}

StreamedCalls::StreamedCalls(std::shared_ptr<ShellTool> tool, std::shared_ptr<EarlyCalls> table,
                             std::size_t capacity, std::uint32_t turn)
    : tool_(std::move(tool)),
      table_(std::move(table)),
      capacity_(capacity),
      turn_(turn),
      admit_(policy_admission(tool_->session().events)) {}

void StreamedCalls::on_streamed_call(const Json& call) {
    // With a capacity of 0 the table isn't touched, not even marked.
    if (capacity_ == 0) return;
    const ShellToolArgs args = parse_tool_call(call, turn_, tool_->task_lookup());
    const bool eligible = !args.error && !args.action && !args.background &&
                          args.independent_read && admit_(args.view.display);
    if (!eligible) {
        // Blocks later early starts too, so a read that follows a write in the stream can't run
        // ahead of it.
        table_->mark_ineligible();
        return;
    }
    const auto& session = tool_->session();
    (void)table_->try_insert({args.call_id, args.view.display}, capacity_, [&] {
        // Copies of the token go to the run and to the entry, so the entry's holder can cancel the
        // run. The reference captures hold because try_insert calls this lambda before it returns.
        const common::CancellationToken cancel;
        auto captures = std::make_shared<CommandCaptures>();
        auto task = common::spawn_task(
            session.executor,
            run_command_task(session.runner, args.view.display, captures, cancel));
        return EarlyEntry{Clock::now(), cancel, std::move(captures), std::move(task)};
    });
}

void streamed_call_hook(const std::function<void()>& tool_activity, StreamedCalls* handler,
                        const Json& call) {
    // Activity is reported for each streamed call, with or without a handler.
    if (tool_activity) tool_activity();
    if (handler) handler->on_streamed_call(call);
}

}  // namespace brelk::session::shell_tool
