// Session start: the session folder taken for this process, the stored state created
// or resumed, and the running session with its policy, shells, log and tool.

#include <boost/asio/this_coro.hpp>
#include <cctype>

#include "brelk/common/agent_folders.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/policy/evaluator.hpp"
#include "brelk/session/agent_loop.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/subagent_index.hpp"
#include "brelk/session/system_prompt.hpp"
#include "brelk/shell/sandbox.hpp"
#include "text.hpp"

namespace brelk::session::agent_loop {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string folder_name(const fs::path& dir) {
    auto name = dir.filename().string();
    if (name.empty()) name = dir.parent_path().filename().string();
    return name.empty() ? std::string("default") : name;
}

struct LockedFolder {
    fs::path dir;
    platform::FileLock settings_file;
};

// Takes the per-user named lock, creates the folder of a new session and opens
// session.json without sharing; the named lock is given back at once.
std::expected<LockedFolder, std::string> lock_session_folder(const fs::path& dir, bool resume) {
    const auto fail = [&](const std::string& cause) {
        return std::unexpected("Cannot lock session " + dir.string() + ": " + cause);
    };
    const std::string name = "brelk-code-session-" + platform::current_user_id() + "-" +
                             common::text::ascii_lower(folder_name(dir));
    auto mutex = platform::lock_named(name);
    if (!mutex) return fail(mutex.error().message);
    if (!resume) {
        if (auto made = platform::make_private_dirs(dir); !made) return fail(made.error().message);
    }
    auto file = session_files::open_session_json(dir);
    mutex->release();
    if (!file) return fail(file.error().message);
    return LockedFolder{dir, std::move(*file)};
}

std::optional<std::string> stored_title(const transcript::Messages& messages) {
    if (messages.size() < 2 || !messages[1].is_object()) return std::nullopt;
    const auto c = messages[1].find("content");
    if (c == messages[1].end() || !c->is_string()) return std::nullopt;
    return session_files::title_from_text(c->get<std::string>());
}

// The n of a "Subagent depth: <n>." line of a stored prompt; 0 without one.
std::uint32_t subagent_depth_of(std::string_view prompt) {
    constexpr std::string_view kMarker = "Subagent depth: ";
    const auto at = prompt.find(kMarker);
    if (at == std::string_view::npos) return 0;
    std::uint32_t n = 0;
    for (std::size_t i = at + kMarker.size();
         i < prompt.size() && std::isdigit(static_cast<unsigned char>(prompt[i])); ++i) {
        n = n * 10 + static_cast<std::uint32_t>(prompt[i] - '0');
        if (n > 1000) break;
    }
    return n;
}

// ---- The stored state

// The stored conversation of a resumed session; none for a new one or one never saved.
std::expected<std::optional<transcript::Messages>, std::string> read_stored(const fs::path& dir,
                                                                            bool resume) {
    if (!resume) return std::optional<transcript::Messages>();
    const fs::path messages_path = session_files::messages_json_path(dir);
    std::error_code ec;
    if (!fs::exists(messages_path, ec)) return std::optional<transcript::Messages>();
    auto read = transcript::read_message_file(messages_path);
    if (!read) {
        return std::unexpected("Cannot resume transcript " + messages_path.string() + ": " +
                               read.error());
    }
    return std::optional<transcript::Messages>(std::move(*read));
}

// The parent conversation of a fork, without its message ids.
std::expected<session_files::ForkSnapshot, std::string> read_fork(const fs::path& parent) {
    const fs::path parent_messages = session_files::messages_json_path(parent);
    auto read = transcript::read_message_file(parent_messages);
    if (!read) {
        return std::unexpected("Cannot fork parent transcript " + parent_messages.string() + ": " +
                               read.error());
    }
    for (auto& m : *read) {
        if (m.is_object()) m.erase("id");
    }
    session_files::ForkSnapshot snap;
    snap.parent_id = folder_name(parent);
    snap.parent_dir = parent;
    snap.parent_messages = std::move(*read);
    return snap;
}

std::optional<bool> bool_key(const json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() ? std::optional(it->get<bool>()) : std::nullopt;
}

std::optional<std::string> text_key(const json& doc, const char* key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? std::optional(it->get<std::string>())
                                              : std::nullopt;
}

// The text content of a conversation's first message, if it has one.
std::optional<std::string> first_content(const transcript::Messages& messages) {
    if (messages.empty() || !messages[0].is_object()) return std::nullopt;
    const auto c = messages[0].find("content");
    if (c == messages[0].end() || !c->is_string()) return std::nullopt;
    return c->get<std::string>();
}

// What the run takes from session.json, the stored conversation and the start options.
struct RunFlags {
    bool forked = false;
    bool allow_parallel_reads = true;
    bool is_subagent = false;
    std::optional<std::string> cache_key;
};

RunFlags run_flags(const SessionStartConfig& config, const json& doc,
                   const std::optional<transcript::Messages>& stored, bool forked_now) {
    const bool resumed = stored.has_value();
    RunFlags flags;
    flags.forked = forked_now || (resumed && bool_key(doc, "forked").value_or(false));
    flags.allow_parallel_reads =
        resumed ? bool_key(doc, "allowParallelReads").value_or(config.allow_parallel_reads)
                : config.allow_parallel_reads;
    flags.cache_key = resumed ? text_key(doc, "cacheKey") : config.cache_key;
    if (resumed) {
        flags.is_subagent = bool_key(doc, "isSubagent").value_or(false);
        if (!bool_key(doc, "isSubagent")) {
            if (const auto prompt = first_content(*stored))
                flags.is_subagent = subagent_depth_of(*prompt) > 0;
        }
    } else {
        flags.is_subagent = forked_now || config.depth > 0;
    }
    return flags;
}

// ---- The system prompt and the store

// The run's system prompt: built from the options, or the stored one of a resumed session
// or of the parent of a fork (`prompt_source`) when it differs.
boost::asio::awaitable<system_prompt::BuiltPrompt> build_system_prompt(
    const SessionStartConfig& config, const fs::path& dir, const SessionRun& run,
    const transcript::Messages* prompt_source, bool resumed,
    const session_files::SessionSettings& settings) {
    system_prompt::PromptInputs inputs;
    inputs.read_only = run.read_only();
    inputs.shell = std::string(config.use_bash ? system_prompt::kBash : system_prompt::kPowerShell);
    inputs.providers = config.configured_providers;
    inputs.depth = config.depth;
    inputs.board_section = config.board_section;
    if (config.policy && config.policy->enabled) inputs.policy = config.policy;
    inputs.trusted = config.trusted;
    inputs.workspace = config.workspace;
    std::optional<system_prompt::StoreSections> ahead;
    if (const auto sections_ahead = config.sections_ahead) ahead = co_await sections_ahead->take();
    inputs.store_sections = ahead ? std::move(*ahead)
                                  : system_prompt::gather_store_sections(
                                        config.workspace, config.trusted, config.skills,
                                        config.personal_skills_root, config.agent_scripts_root);
    inputs.skills_listed = config.skills && config.skills->describe;
    inputs.paths = system_prompt::session_paths(dir, config.session_path_root);
    inputs.history_editing = config.history_editing;
    inputs.archive = run.archive();
    std::optional<system_prompt::StoredPrompt> stored_prompt;
    if (prompt_source) {
        if (auto text = first_content(*prompt_source)) {
            stored_prompt =
                system_prompt::StoredPrompt{resumed ? system_prompt::StoredPrompt::Kind::Resumed
                                                    : system_prompt::StoredPrompt::Kind::Forked,
                                            std::move(*text), settings.read_only, settings.archive};
        }
    }
    co_return system_prompt::build(inputs, stored_prompt ? &*stored_prompt : nullptr);
}

// The session's store over the folder, its saved transcript opened when resumed.
std::expected<std::shared_ptr<session_files::Session>, std::string> open_store(
    const SessionStartConfig& config, const fs::path& dir, const SessionRun& run,
    std::string system_prompt) {
    session_files::SessionOptions options;
    options.session_dir = dir;
    options.system_prompt = std::move(system_prompt);
    options.forked = run.forked();
    options.resuming = run.resumed();
    options.keep_journal = run.archive();
    options.history_editable = config.history_editing;
    options.read_only = run.read_only();
    options.fork_depth = static_cast<int>(config.depth);
    options.skills_bundled = !config.skills || config.skills->bundled;
    options.skills_inline = config.skills && config.skills->inline_text;
    options.working_dir = config.workspace;
    options.sessions_root = config.sessions_root;
    options.agent_scripts_dir = config.agent_scripts_root;
    auto store = std::make_shared<session_files::Session>(std::move(options));
    if (run.resumed()) {
        if (auto opened = session_files::open_saved_transcript(*store); !opened) {
            return std::unexpected(opened.error().message);
        }
    }
    if (config.skills) {
        skills::NoticeContext nc;
        nc.config = *config.skills;
        nc.workspace = config.workspace;
        nc.personal_root = config.personal_skills_root;
        nc.sessions_root = config.sessions_root;
        nc.agent_scripts_dir =
            skills::agent_scripts_dir(config.agent_scripts_root, config.workspace);
        store->skill_notice = skills::notice_hook(std::move(nc));
    }
    return store;
}

// ---- Policy, shells and tool

// The command policy; with the policy off, an evaluator that guards only the
// protected folders and policy files when there are protected folders.
std::expected<void, std::string> install_policy(const SessionStartConfig& config,
                                                events::SessionEvents& events,
                                                const fs::path& scratch, const fs::path& temp) {
    const bool policy_enabled = config.policy && config.policy->enabled;
    if (!policy_enabled && config.protected_folders.empty()) {
        events.policy.set(nullptr);
        return {};
    }
    policy::evaluator::EvaluatorOptions eo;
    eo.working_dir = config.workspace.string();
    if (const char* home = std::getenv("HOME")) eo.home = home;
    eo.scratch = scratch.string();
    eo.temp = temp.string();
    eo.policy_files = config.protected_policy_paths;
    eo.protected_folders = config.protected_folders;
    eo.dialect = config.use_bash ? policy::evaluator::ShellDialect::Posix
                                 : policy::evaluator::ShellDialect::PowerShell;
    auto policy_config = config.policy.value_or(contracts::policy::CommandPolicyConfig{});
    if (!policy_enabled) policy_config.enabled = false;
    auto evaluator =
        policy::evaluator::PolicyEvaluator::create(std::move(policy_config), std::move(eo));
    if (!evaluator) return std::unexpected(evaluator.error().message);
    events.policy.set(*evaluator);
    return {};
}

// The environment handed to child agents started by commands: the front end's own, then
// what its hook prepared (when it has one).
boost::asio::awaitable<std::expected<std::function<void(shell::EnvMap&)>, std::string>>
child_environment(const SessionStartConfig& config, const fs::path& dir, const SessionRun& run,
                  bool low_integrity, const std::optional<std::string>& cache_key) {
    std::function<void(shell::EnvMap&)> extender = config.child_environment;
    if (!config.prepare_child_environment) co_return extender;
    ChildEnvInputs inputs;
    inputs.session_dir = dir;
    inputs.read_only = run.read_only();
    inputs.low_integrity = low_integrity;
    inputs.cache_key = cache_key;
    inputs.allow_parallel_reads = run.allow_parallel_reads();
    inputs.turn_state = turn_state_reader(run.identity());
    auto forward = usage_forwarder(run.executor(), run.events());
    inputs.usage = [forward](providers::usage::UsageRecord record) {
        forward(providers::usage::usage_record_json(record));
    };
    auto prepared = co_await config.prepare_child_environment(std::move(inputs));
    if (!prepared) co_return std::unexpected(prepared.error().message);
    co_return [base = std::move(extender), child = std::move(*prepared)](shell::EnvMap& env) {
        if (base) base(env);
        if (child) child(env);
    };
}

// The sandbox and the command runner with its warm shells.
std::shared_ptr<shell::ShellRunner> make_runner(const SessionStartConfig& config,
                                                const fs::path& dir, const SessionRun& run,
                                                const fs::path& scratch, const fs::path& temp,
                                                bool low_integrity,
                                                std::function<void(shell::EnvMap&)> extender) {
    shell::SandboxSettings sandbox;
    sandbox.workspace_folder = config.workspace.string();
    sandbox.scratch_folder = scratch.string();
    sandbox.read_only = run.read_only();
    sandbox.write_sandbox = low_integrity;
    auto launcher = shell::sandbox::prepare(sandbox);
    shell::ShellRunnerOptions ro;
    ro.working_directory = config.workspace.string();
    if (config.policy && config.policy->enabled)
        ro.hidden_variable_patterns = config.policy->hidden_env;
    // A session that keeps its journal keeps each command's whole output: past the first
    // 8192 characters it goes to a spill file in the session folder, not to memory.
    if (run.archive()) ro.spill_folder = dir;
    ro.scratch_folder = scratch;
    ro.temp_folder = temp;
    ro.provider_key_variable = config.provider_key_variable;
    ro.environment_extender = std::move(extender);
    ro.warm_pool_size = config.warm_shells;
    return shell::ShellRunner::create(
        std::move(ro), std::move(launcher),
        config.use_bash ? shell::ShellKind::Bash : shell::ShellKind::PowerShell);
}

// The shell tool over the run's runner, events, log, journal and task table.
std::shared_ptr<shell_tool::ShellTool> make_tool(
    const SessionRun& run, const std::shared_ptr<session_files::Session>& store) {
    shell_tool::ToolSession ts;
    ts.executor = run.executor();
    ts.runner = run.runner();
    ts.events = run.events();
    ts.log = run.log();
    if (run.archive()) ts.journal = std::shared_ptr<journal::Journal>(store, &store->journal());
    ts.tasks = run.tasks();
    ts.settings = shell_tool::ToolSettings{run.read_only(), run.config().use_bash,
                                           run.allow_parallel_reads()};
    return shell_tool::ShellTool::create(std::move(ts));
}

// The background tasks as the store lists them in the runtime note.
std::function<std::vector<session_files::BackgroundTaskView>()> background_task_views(
    std::weak_ptr<shell_tool::BackgroundTasks> weak_tasks) {
    return [weak_tasks]() {
        std::vector<session_files::BackgroundTaskView> views;
        auto tasks = weak_tasks.lock();
        if (!tasks) return views;
        const auto now = shell_tool::BackgroundTask::Clock::now();
        for (const auto& id : tasks->order()) {
            auto task = tasks->find(id);
            if (!task) continue;
            session_files::BackgroundTaskView v;
            v.id = id;
            v.finished = task->finished;
            if (task->result) v.state = shell_tool::task_state(*task->result);
            const auto elapsed = task->finished_after.value_or(now - task->started);
            v.elapsed_seconds = std::chrono::duration<double>(elapsed).count();
            v.command = task->view.display;
            views.push_back(std::move(v));
        }
        return views;
    };
}

}  // namespace

boost::asio::awaitable<std::expected<std::shared_ptr<SessionRun>, std::string>> open_session_run(
    SessionStartConfig config, SessionRequest request,
    std::shared_ptr<events::SessionEvents> events, std::string task_text) {
    const fs::path dir = platform::full_path(request.session_dir);
    auto locked = lock_session_folder(dir, request.resume);
    if (!locked) co_return std::unexpected(locked.error());

    std::shared_ptr<SessionRun> run(new SessionRun());
    run->executor_ = co_await boost::asio::this_coro::executor;
    run->config_ = config;
    run->id_ = folder_name(dir);
    run->events_ = events ? std::move(events) : std::make_shared<events::SessionEvents>();

    // The stored conversation of a resumed session, the parent conversation of a fork.
    auto read = read_stored(dir, request.resume);
    if (!read) co_return std::unexpected(std::move(read.error()));
    const std::optional<transcript::Messages> stored = std::move(*read);
    const bool resumed = stored.has_value();
    std::optional<session_files::ForkSnapshot> fork;
    if (config.fork_source && !resumed) {
        auto parent = read_fork(*config.fork_source);
        if (!parent) co_return std::unexpected(std::move(parent.error()));
        fork = std::move(*parent);
    }
    const bool forked_now = fork.has_value();

    // Settings.
    const auto defaults =
        stored ? session_files::resume_defaults(dir, *stored) : session_files::ResumeDefaults{};
    auto settings = session_files::read_session_settings(
        locked->settings_file, dir / "session.json",
        stored ? defaults.read_only : config.read_only.value_or(false),
        stored ? defaults.archive : config.archive.value_or(true));
    if (!settings) co_return std::unexpected(settings.error().message);
    if (forked_now)
        session_files::write_fork_keys(*settings, config.cache_key, config.allow_parallel_reads);
    const RunFlags flags = run_flags(config, settings->doc, stored, forked_now);
    run->forked_ = flags.forked;
    run->allow_parallel_reads_ = flags.allow_parallel_reads;
    run->is_subagent_ = flags.is_subagent;
    const auto stored_first = stored ? stored_title(*stored) : std::nullopt;
    const std::string& first_text = stored_first ? *stored_first : task_text;
    run->title_ = session_files::session_metadata(*settings, config.workspace.string(), first_text,
                                                  resumed, run->is_subagent_);
    if (settings->dirty) {
        if (auto saved = session_files::save_session_settings(*settings, locked->settings_file);
            !saved) {
            co_return std::unexpected(saved.error());
        }
    }
    run->read_only_ = config.read_only.value_or(settings->read_only);
    run->archive_ = config.archive.value_or(settings->archive);
    run->resumed_ = resumed;

    // The system prompt and the store.
    const transcript::Messages* prompt_source =
        stored ? &*stored : (fork ? &fork->parent_messages : nullptr);
    const auto built =
        co_await build_system_prompt(config, dir, *run, prompt_source, resumed, *settings);
    run->prompt_digest_ = built.digest;
    run->invocation_note_ = built.invocation_note;
    auto store = open_store(config, dir, *run, built.text);
    if (!store) co_return std::unexpected(std::move(store.error()));
    run->store_ = std::move(*store);
    if (fork) run->store_->set_fork_snapshot(std::move(*fork));
    if (run->invocation_note_) run->store_->set_pending_note(run->invocation_note_);
    run->settings_file_.emplace(std::move(locked->settings_file));
    run->settings_ = std::move(*settings);

    const std::string key =
        flags.cache_key && !text::is_blank(*flags.cache_key) ? *flags.cache_key : run->id_;
    std::optional<std::string> turn_state = config.turn_state;
    if (turn_state && common::text::has_control(*turn_state)) turn_state.reset();
    run->identity_ = std::make_shared<providers::ConversationIdentity>(prompt_cache_key(key),
                                                                       std::nullopt, turn_state);

    // Policy, shells, log and tool.
    const fs::path scratch = common::agent_folders::scratch_of(dir);
    const fs::path temp = scratch / "temp";
    if (auto installed = install_policy(config, *run->events_, scratch, temp); !installed) {
        co_return std::unexpected(std::move(installed.error()));
    }
    const bool low_integrity = config.policy && config.policy->enabled &&
                               config.policy->windows_low_integrity_write_sandbox &&
                               !run->read_only_;
    auto extender = co_await child_environment(config, dir, *run, low_integrity, flags.cache_key);
    if (!extender) co_return std::unexpected(std::move(extender.error()));
    run->runner_ =
        make_runner(config, dir, *run, scratch, temp, low_integrity, std::move(*extender));
    if (config.log_level) run->log_ = execution_log::ExecutionLog::open(dir, *config.log_level);
    run->tasks_ = std::make_shared<shell_tool::BackgroundTasks>();
    run->tool_ = make_tool(*run, run->store_);
    run->store_->background_tasks = background_task_views(run->tasks_);

    if (!resumed && config.parent_scratch) {
        subagent_index::record_subagent_origin(*config.parent_scratch, dir, run->title_);
    }
    co_return run;
}

}  // namespace brelk::session::agent_loop
