#pragma once

// What every `brelk-code acp` child of the host is started with: the host's fixed
// launch settings (built once at host start) and the options of one launch.
//
//     AgentLaunch launch{.program = bundle / "agent" / "brelk-code", .state_folder = data, ...};
//     AgentOptions options = AgentOptions::defaults();   // a maintenance connection
//     options.session = session_id;                      // now a session launch

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brelk/tov_contracts/agent_process_log.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_sessions/acp_connection.hpp"
#include "brelk/tov_sessions/agent_tokens.hpp"

namespace brelk::sessions {

// An environment variable that names a folder.
struct FolderVariable {
    std::string name;  // BRELK_TOV_AGENT_DATA in the portable layout, else BRELK_CODE_DATA_HOME
    std::filesystem::path folder;

    friend bool operator==(const FolderVariable&, const FolderVariable&) = default;
};

// Time limits of the requests that open an agent's session and close it; tests
// shorten them.
struct AgentStartLimits {
    acp::Duration initialize = acp::limits::kInitialize;
    acp::Duration session_new = acp::limits::kSessionNew;
    acp::Duration session_resume = acp::limits::kSessionResume;
    acp::Duration session_close = acp::limits::kSessionClose;

    friend bool operator==(const AgentStartLimits&, const AgentStartLimits&) = default;
};

struct AgentLaunch {
    std::filesystem::path program;  // <bundle>/agent/brelk-code
    std::optional<FolderVariable>
        agent_data;  // the agent's own data folder, when the host gives it one
    std::optional<std::filesystem::path> state_folder;  // the host's data folder
    std::optional<std::filesystem::path> archive_root;  // <data>/sessions
    std::optional<std::filesystem::path>
        tool_folder;  // <bundle>/cli, put first on the child's PATH
    std::shared_ptr<tov::AgentProcessLog> process_log;  // the host log's agent lines
    // The host's tokens for agent children, filled by the host: a child started for a
    // session gets a token of its own as BRELK_TOV_AGENT_TOKEN, bound to its project
    // and session and live while the child runs; no other child gets one (none is
    // inherited from the host's own environment).
    std::shared_ptr<AgentTokens> agent_tokens;
    acp::ConnectionTimings timings;
    AgentStartLimits start_limits;
};

// The options of one launch. Two options describe the same agent when every field
// is equal.
struct AgentOptions {
    tov::ProviderAccess access{.preset = "ollama"};
    std::string model;  // empty: none
    std::string log_level = "Information";
    std::string source = "agent";
    std::optional<std::string> effort;
    std::optional<std::string>
        model_key;  // the connection's key; only ever in the child's environment
    bool key_variable_required = false;  // pass --api-key-env even without a key
    std::optional<std::string> project;  // BRELK_TOV_PROJECT instead of the working folder
    std::optional<std::string> session;  // the host's session id
    std::optional<std::int32_t> provider_context;
    std::optional<std::int32_t> context_cap;
    bool read_only = false;
    bool approval_never = false;
    bool approval_auto = false;
    bool trusted = false;             // the session's workspace trust
    std::int64_t access_version = 0;  // the connection's access version the options were made from
    std::uint64_t policy_revision =
        0;  // of the command policy in force; a change starts a new agent

    // The options of a maintenance connection: preset "ollama", log level
    // "Information", source "agent", nothing else.
    static AgentOptions defaults() { return AgentOptions{}; }

    friend bool operator==(const AgentOptions&, const AgentOptions&) = default;
};

}  // namespace brelk::sessions
