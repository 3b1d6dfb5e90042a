#pragma once

// The child-agent environment: what an agent hands to the brelk-code processes that its shell
// commands start, and what such a child reads back at start-up.
//
// Parent side (once per run, then for every shell command):
//
//     provider::ChildAgentContext ctx;
//     ctx.proxy_url = handle.url();  ctx.token = handle.token();
//     ctx.provider = connection.provider_id;  ctx.model = connection.model;  ctx.depth = 1;
//     ctx.effort_reader = [cell] { return cell->get(); };       // live values, read per command
//     provider::EnvMap env = ...;                                // the command's whole environment
//     provider::apply_child_agent_env(ctx, env);                 // never fails
//
// Child side (at start-up, with the process environment):
//
//     if (auto parent = provider::read_parent_agent_env(process_env())) { ... parent->proxy_url ...
//     }
//
// The shell runner drops inherited variables for which is_child_agent_variable() is true before
// the writer runs. Credentials never travel here: only the proxy address and its token.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/providers/provider.hpp"

namespace brelk::providers::provider {

// The complete environment of one command: names with their values, in order. Names are kept
// with the letter case they were written in; lookups ignore ASCII case.
using EnvMap = std::vector<std::pair<std::string, std::string>>;

enum class ParallelReads { Unset, Yes, No };

// Yields a value current at the moment a command starts; nothing when there is none.
using TextReader = std::function<std::optional<std::string>()>;
using ParallelReadsReader = std::function<ParallelReads()>;

// What one agent hands to its children, and what a child reads back.
struct ChildAgentContext {
    std::string proxy_url;  // "http://127.0.0.1:<port>", no trailing "/"
    std::string token;      // 64 lower-case hex digits
    std::string provider;   // may be empty
    std::string route = "default";
    std::string model;  // may be empty
    std::optional<std::string> effort;
    std::optional<std::string> cache_key;
    std::optional<std::string> turn_state;
    std::optional<std::string> policy;  // base64 of the command-policy JSON
    std::optional<std::string> sessions;
    std::optional<std::string> providers;  // names joined by ", "
    std::optional<std::string> path_dir;   // put at the front of PATH
    std::optional<std::int32_t> context;   // only positive values are written
    TextReader effort_reader;
    TextReader turn_state_reader;
    ParallelReadsReader parallel_reads_reader;
    std::int32_t depth = 1;
    bool read_only = false;
    bool low_integrity = false;
    ParallelReads parallel_reads = ParallelReads::Unset;
};

// The variable that carries the token of the parent's local proxy: the key of a child agent.
inline constexpr std::string_view proxy_token_variable = "BRELK_CODE_PROXY_TOKEN";

// The separator of PATH entries on this system.
inline constexpr char path_list_separator = ':';

// Replaces the value of the entry whose name equals `name` ignoring ASCII case (its name keeps
// its spelling), or appends a new entry.
void set_env_ignoring_case(EnvMap& environment, std::string_view name, std::string value);

// The value of the entry whose name equals `name` ignoring ASCII case.
std::optional<std::string> find_env_ignoring_case(const EnvMap& environment, std::string_view name);

// Writes the child-agent variables into the environment of a command about to start.
void apply_child_agent_env(const ChildAgentContext& context, EnvMap& environment);

// The parent's context when this process is a child agent with a usable loopback proxy address.
std::optional<ChildAgentContext> read_parent_agent_env(const EnvLookup& lookup);

// True for the 16 child-agent variable names (PATH excepted), ignoring ASCII case.
bool is_child_agent_variable(std::string_view name);

// The route percent-encoded: every byte but ASCII letters and digits becomes %XX.
std::string encode_route(std::string_view route);

// proxy_url less trailing "/" + "/providers/" + encoded route + "/" + leaf ("inference", "models").
std::string proxy_route_url(std::string_view proxy_url, std::string_view route,
                            std::string_view leaf);

}  // namespace brelk::providers::provider
