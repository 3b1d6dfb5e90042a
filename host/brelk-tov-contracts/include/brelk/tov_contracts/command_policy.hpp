#pragma once

// The command-policy document as the host keeps and exchanges it
// (command-policy.json, project-policies.json, replies and commands). The
// records are the agent's own; the host reads and writes them with its
// record codec and validates them with the shared validator.

#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/contracts/policy.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {

using CommandRule = contracts::policy::CommandRule;
using PathRule = contracts::policy::PathRule;

struct CommandPolicyConfig : contracts::policy::CommandPolicyConfig {
    // Compact JSON; a rule's `id` and `label` only when they have a value.
    void serialize(std::string& out) const;
    // Every key optional; unknown keys skipped, a key given twice refused.
    static Result<CommandPolicyConfig> deserialize(std::string_view json);
    // The policy that stands when no valid document exists; already normalised.
    static CommandPolicyConfig built_in();
    // The normalised copy, or the first failure's text (an Input error). The
    // input is never changed; hiddenEnv entries equal ignoring ASCII case are dropped.
    static Result<CommandPolicyConfig> normalize_and_validate(const CommandPolicyConfig& config);

    friend bool operator==(const CommandPolicyConfig&, const CommandPolicyConfig&) = default;
};

bool read_json(codec::Reader& r, CommandPolicyConfig& v);
void write_json(codec::Writer& w, const CommandPolicyConfig& v);

}  // namespace brelk::tov

namespace brelk::contracts::policy {

// The codec's nested forms of the rule records, beside them for lookup by argument.
bool read_json(tov::codec::Reader& r, CommandRule& v);
void write_json(tov::codec::Writer& w, const CommandRule& v);
bool read_json(tov::codec::Reader& r, PathRule& v);
void write_json(tov::codec::Writer& w, const PathRule& v);

}  // namespace brelk::contracts::policy
