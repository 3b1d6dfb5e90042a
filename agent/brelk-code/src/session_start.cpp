// The agent loop's session-start configuration from a resolved SessionConfig.

#include "brelk/code/session_start.hpp"

namespace brelk::code::options {
namespace {

// A coroutine of its own, so nothing it uses lives in the calling lambda.
boost::asio::awaitable<std::expected<std::function<void(shell::EnvMap&)>, ProviderError>>
prepare_child_env_closure(ChildEnvProvider provider, session::agent_loop::ChildEnvInputs inputs) {
    // The inputs are copied field by field into a request the provider takes over by move, so
    // nothing here refers back to the caller's data once the provider is suspended.
    ChildEnvRequest request;
    request.session_dir = inputs.session_dir;
    request.read_only = inputs.read_only;
    request.low_integrity = inputs.low_integrity;
    request.cache_key = inputs.cache_key;
    // Copied out to a plain bool because the source lambda may be called after this coroutine and
    // its inputs are gone; it gives the same answer at each call.
    const bool reads = inputs.allow_parallel_reads;
    request.parallel_reads_source = [reads]() {
        return reads ? providers::provider::ParallelReads::Yes
                     : providers::provider::ParallelReads::No;
    };
    request.turn_state_source = inputs.turn_state;
    request.usage = inputs.usage;
    auto env = co_await provider(std::move(request));
    if (!env) co_return std::unexpected(env.error());
    // The environment is moved into one shared, read-only object, from which the returned function
    // fills in an EnvMap later.
    co_return child_env_closure(std::make_shared<const ChildAgentEnv>(std::move(*env)));
}

}  // namespace

// Optional settings that are absent leave the field of the result at its default, so a new
// optional field needs the same guard before it is dereferenced.
session::agent_loop::SessionStartConfig session_start_config(const SessionConfig& config) {
    namespace al = session::agent_loop;
    const RunOptions& o = config.options;
    al::SessionStartConfig s;
    s.workspace = o.workspace;
    s.model = config.model;
    s.provider_name = config.limits.provider_name;
    s.limits.model = config.limits.model;
    s.limits.max_turns = config.limits.max_turns;
    // Zero and negative limits count as no limit: 90 is stored as 90, while 0 leaves max_seconds
    // unset. The sign check has to come before the cast, which would turn -1 into 4294967295.
    if (config.limits.max_seconds && *config.limits.max_seconds > 0) {
        s.limits.max_seconds = static_cast<std::uint32_t>(*config.limits.max_seconds);
    }
    s.limits.context_tokens = config.limits.context_budget;
    // The closure keeps its own handle to the control and asks for the effort at each call, so a
    // change made during the session is seen.
    if (auto control = config.limits.control) {
        s.effort = [control]() { return control->effort(); };
    }
    s.policy = o.policy;
    s.protected_policy_paths = o.protected_policy_paths;
    s.protected_folders = o.protected_folders;
    s.read_only = o.read_only;
    s.archive = o.archive;
    s.allow_parallel_reads = o.allow_parallel_reads;
    s.use_bash = o.use_bash;
    s.history_editing = o.history_editing;
    s.trusted = o.trusted;
    s.allow_goal_skill = o.skills.bundled;
    s.depth = o.depth;
    if (o.log_level) s.log_level = static_cast<std::uint8_t>(*o.log_level);
    s.cache_key = o.cache_key;
    s.turn_state = o.turn_state;
    s.configured_providers = o.configured_providers;
    s.board_section = o.extra_prompt_section;
    s.skills = o.skills;
    if (o.data_paths) {
        s.personal_skills_root = o.data_paths->skills_dir;
        s.agent_scripts_root = o.data_paths->agent_skills_dir;
        s.sessions_root = o.data_paths->sessions_root;
    }
    s.session_path_root = o.session_path_root;
    if (o.fork_source) s.fork_source = o.fork_source->parent_session_dir;
    if (config.parent_scratch) s.parent_scratch = std::filesystem::path(*config.parent_scratch);
    s.provider_key_variable = config.key_variable;
    s.usage_sink = config.usage_sink;
    // Without a provider the hook stays unset. The lambda passes its provider by value into the
    // coroutine, whose frame then owns a copy and does not depend on the lambda staying alive.
    if (auto provider = config.child_env) {
        s.prepare_child_environment = [provider](al::ChildEnvInputs inputs) {
            return prepare_child_env_closure(provider, std::move(inputs));
        };
    }
    return s;
}

session::agent_loop::SessionStartConfig session_start_config(
    const SessionConfig& config, const session::session_files::DataPaths& paths) {
    auto start = session_start_config(config);
    // The given paths are a fallback for the whole group: if the options carry data paths, even
    // one differing root here is ignored and the three are not mixed.
    if (!config.options.data_paths) {
        start.personal_skills_root = paths.skills_dir;
        start.agent_scripts_root = paths.agent_skills_dir;
        start.sessions_root = paths.sessions_root;
    }
    return start;
}

}  // namespace brelk::code::options
