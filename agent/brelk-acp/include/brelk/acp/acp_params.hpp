#pragma once

// Readers of the "params" object of incoming requests. Each gives a typed value or the
// JSON-RPC error to answer with; none changes the params.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/acp/rpc_wire.hpp"
#include "brelk/common/cancellation.hpp"

namespace brelk::acp::acp_params {

using Json = rpc_wire::Json;
using rpc_wire::RpcError;

template <class T>
using ParamResult = std::expected<T, RpcError>;

// Which skills a session offers.
struct SkillDirOptions {
    std::vector<std::string> dirs;
    bool bundled = true;
    bool defaultDirs = true;
    bool projectDirs = true;
    bool agentScripts = true;
    bool describe = false;
    bool inline_ = false;  // "inline"

    friend bool operator==(const SkillDirOptions&, const SkillDirOptions&) = default;
};

// A required string member.
ParamResult<std::string> read_string(const Json& params, std::string_view name);
// A boolean member: absent gives the default; null or another type is refused.
ParamResult<bool> read_bool(const Json& params, std::string_view name, bool default_value);
// "cwd": an absolute path without NUL, normalized; with `must_exist` it names a directory.
ParamResult<std::string> read_cwd(const Json& params, bool must_exist);
// "skills": absent or null gives all defaults.
ParamResult<SkillDirOptions> read_skills(const Json& params);
// "mcpServers" (absent, null or []), "systemPrompt" (absent or null), then "cwd" (existing).
ParamResult<std::string> read_tools_and_prompt(const Json& params);
// A session id member (default "sessionId"): exactly 32 hexadecimal digits, lowered.
ParamResult<std::string> read_session_id(const Json& params, std::string_view name = "sessionId");
// True when the text is exactly 32 hexadecimal digits (either letter case).
bool is_session_id(std::string_view text);

// "policy": absent or null gives nothing; an object goes to the policy parser, whose
// error text follows "Invalid policy: ".
template <class Parser>
auto read_policy(const Json& params, Parser&& parse)
    -> ParamResult<std::optional<typename std::invoke_result_t<Parser, const Json&>::value_type>> {
    using Config = typename std::invoke_result_t<Parser, const Json&>::value_type;
    const auto it = params.find("policy");
    if (it == params.end() || it->is_null()) return std::optional<Config>();
    if (!it->is_object()) return std::unexpected(RpcError::invalid_parameter("policy"));
    auto parsed = parse(*it);
    if (!parsed) {
        return std::unexpected(
            RpcError{-32602, "Invalid policy: " + std::string(parsed.error()), std::nullopt});
    }
    return std::optional<Config>(std::move(*parsed));
}

// A path made absolute against the current directory with "." and ".." resolved lexically,
// rendered without a trailing separator (the root stays "/").
std::string normalize_dir_text(const std::filesystem::path& path);

// The subagent step of an ancestry: the subagent's session folder and ids.
struct SubagentLink {
    std::filesystem::path folder;
    std::string session_id;
    std::string title;
};
// The store lookups the ancestry reader needs.
struct AncestryStore {
    std::function<bool(const std::filesystem::path&)> is_session_dir;
    // The link of subagent `id` of the session in `folder`; nothing when not confirmed;
    // an error text when the index cannot be read.
    std::function<std::expected<std::optional<SubagentLink>, std::string>(
        const std::filesystem::path&, std::string_view)>
        find_subagent;
};
struct AncestryTarget {
    std::filesystem::path folder;
    std::optional<SubagentLink> link;
};
// "sessionId" and "ancestry"; `required` for the form that needs at least one step.
ParamResult<AncestryTarget> read_ancestry(const std::filesystem::path& sessions_root,
                                          const Json& params, bool required,
                                          const common::CancellationToken& cancel,
                                          const AncestryStore& store);

}  // namespace brelk::acp::acp_params
