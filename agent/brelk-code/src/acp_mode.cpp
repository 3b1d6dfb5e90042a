#include "brelk/code/acp_mode.hpp"

#include <unistd.h>

#include "brelk/code/main.hpp"
#include "brelk/common/blocking.hpp"
#include "brelk/contracts/policy.hpp"
#include "brelk/session/skills.hpp"

namespace brelk::code::acp_mode {

namespace asio = boost::asio;

std::string approval_text(ApprovalMode mode) {
    switch (mode) {
        case ApprovalMode::Auto:
            return "auto";
        case ApprovalMode::Never:
            return "never";
        case ApprovalMode::Ask:
            break;
    }
    return "ask";
}

acp::acp_server::AcpServerConfig server_config(const AgentPaths& paths, ApprovalMode approval,
                                               acp::acp_live::SessionFactory factory) {
    acp::acp_server::AcpServerConfig config;
    config.sessions_root = paths.data.sessions_root;
    config.skills_dir = paths.data.skills_dir;
    config.version_text = main::version_text();
    config.approval_mode = approval_text(approval);

    acp::acp_live::LiveConfig live;
    live.factory = std::move(factory);
    const auto personal = paths.data.skills_dir;
    live.skill_commands = [personal](const std::string& cwd,
                                     const acp::acp_params::SkillDirOptions& options) {
        session::skills::SkillsConfig skills;
        skills.dirs = options.dirs;
        skills.bundled = options.bundled;
        skills.default_dirs = options.defaultDirs;
        skills.project_dirs = options.projectDirs;
        skills.agent_scripts = options.agentScripts;
        skills.describe = options.describe;
        skills.inline_text = options.inline_;
        std::vector<acp::acp_updates::SkillCommand> out;
        for (auto& skill : session::skills::skill_commands(cwd, personal, skills)) {
            out.push_back({std::move(skill.name), std::move(skill.description)});
        }
        return out;
    };
    live.parse_policy =
        [](const nlohmann::json& value) -> std::expected<nlohmann::json, std::string> {
        auto parsed = contracts::policy::parse_command_policy(value);
        if (!parsed) return std::unexpected(parsed.error());
        return nlohmann::json::parse(contracts::policy::to_json(*parsed).dump());
    };
    config.session_methods = acp::acp_live::make_live_session_methods(std::move(live));
    return config;
}

asio::awaitable<int> run_acp(AgentPaths paths, std::shared_ptr<const RunSettings> settings,
                             ApprovalMode approval, common::CancellationToken cancel,
                             providers::EnvLookup env) {
    common::BlockingPool pool(4);
    auto config =
        server_config(paths, approval, session_factory(paths, std::move(settings), std::move(env)));
    co_return co_await acp::acp_server::serve_fds(std::move(config), STDIN_FILENO, STDOUT_FILENO,
                                                  cancel, pool.executor());
}

}  // namespace brelk::code::acp_mode
