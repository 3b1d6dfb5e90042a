#pragma once

// The host log's lines about agent children, as the code that starts and binds
// them sees it: the host log implements it, tests record the calls.
//
//     log->agent_started(pid);
//     log->agent_bound(pid, {session_id, "Information", agent_session, generation, false});
//     log->agent_exited(pid, exit_code, error_output);  // never writes the raw output

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::tov {

// A session bound to an agent process.
struct AgentBinding {
    std::string sessionId;
    std::string logLevel;
    std::optional<std::string> agentSessionId;
    std::int32_t generation = 0;
    bool resume = false;

    friend bool operator==(const AgentBinding&, const AgentBinding&) = default;
};

class AgentProcessLog {
  public:
    virtual ~AgentProcessLog() = default;
    virtual void agent_bound(std::uint32_t pid, const AgentBinding& binding) = 0;
    virtual void agent_started(std::uint32_t pid) = 0;
    // `error_output` is the agent's recent error output; implementations reduce it
    // to a summary and never record it as it stands.
    virtual void agent_exited(std::uint32_t pid, std::int32_t exit_code,
                              std::string_view error_output) = 0;
};

}  // namespace brelk::tov
