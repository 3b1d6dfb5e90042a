// The values a session hands to the brelk-code processes its shell commands start.
#include "brelk/code/run_options.hpp"
#include "brelk/common/text.hpp"

namespace brelk::code::options {

namespace fs = std::filesystem;
namespace provider = providers::provider;

std::optional<std::string> program_dir(const std::optional<fs::path>& program) {
    if (!program || !program->has_filename() || !program->has_parent_path()) return std::nullopt;
    if (common::text::iequals_ascii(program->stem().string(), "dotnet")) return std::nullopt;
    const std::string folder = program->parent_path().string();
    if (folder.empty() || !common::text::is_valid_utf8(folder)) return std::nullopt;
    return folder;
}

std::expected<ChildAgentEnv, ProviderError> prepare_child_env(
    const ChildEnvBasis& basis, const ChildEnvRequest& request,
    const boost::asio::any_io_executor& executor) {
    ChildAgentEnv out;
    provider::ChildAgentContext& env = out.context;
    // Where children keep their sessions.
    if (basis.inherited && basis.inherited->sessions) {
        env.sessions = basis.inherited->sessions;
    } else if (request.read_only) {
        env.sessions = (request.session_dir / "scratch" / "sub").string();
    }
    env.path_dir = program_dir(basis.context ? basis.context->program : std::nullopt);

    if (basis.inherited) {
        env.proxy_url = basis.inherited->proxy_url;
        env.token = basis.inherited->token;
        env.route = basis.connection && basis.connection->route ? *basis.connection->route
                                                                : basis.inherited->route;
        env.depth = std::max(basis.inherited->depth, 1) + 1;
    } else {
        if (basis.context && basis.context->start_proxy) {
            auto lease = basis.context->start_proxy(
                ProxyStartRequest{executor, basis.connection, basis.selection, request.usage});
            if (!lease) return std::unexpected(std::move(lease.error()));
            env.proxy_url = std::move(lease->url);
            env.token = std::move(lease->token);
            out.proxy_handle = std::move(lease->keep_alive);
        }
        env.route = "default";
        env.depth = 1;
    }

    env.provider = basis.limits.provider_name;
    env.model = basis.limits.model;
    if (const auto control = basis.limits.control) {
        env.effort_reader =
            [weak = std::weak_ptr<ModelControl>(control)]() -> std::optional<std::string> {
            if (const auto c = weak.lock()) return c->effort();
            return std::nullopt;
        };
    }
    env.cache_key = request.cache_key;
    env.turn_state_reader = request.turn_state_source;
    env.parallel_reads_reader = request.parallel_reads_source;
    if (basis.policy && basis.policy->enabled) env.policy = encode_policy(*basis.policy);
    env.providers = basis.configured_providers;
    env.context = basis.limits.context_budget;
    env.read_only = request.read_only;
    env.low_integrity = request.low_integrity;
    return out;
}

std::function<void(shell::EnvMap&)> child_env_closure(std::shared_ptr<const ChildAgentEnv> env) {
    return [env = std::move(env)](shell::EnvMap& map) {
        if (!env) return;
        provider::EnvMap entries(map.begin(), map.end());
        provider::apply_child_agent_env(env->context, entries);
        map.clear();
        for (auto& [name, value] : entries) map[std::move(name)] = std::move(value);
    };
}

}  // namespace brelk::code::options
