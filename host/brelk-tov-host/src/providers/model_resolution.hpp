#pragma once

// A session's model choice turned into the options of an agent run, the key of the
// run, and the keys the provider connections lend to the flow service.
//
//     auto options = providers::resolve_session_model(*connections, view.choice);
//     if (!options) fail(options.error().message, options.error().model_error);
//
// Keys reach an agent only through the variable that --api-key-env names; they never
// appear in an error text.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_host/providers/connections.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::host::providers {

inline constexpr std::string_view credential_variable_prefix = "BRELK_CREDENTIAL_";

struct ResolvedModel {
    const tov::ProviderConnection* connection = nullptr;
    const tov::ProviderModel* model = nullptr;
};

// The connection the choice names and its marked model of that id. Without a choice
// "ModelSelectionHint"; with one that does not resolve "ModelUnavailable".
Result<ResolvedModel> resolve_model(const std::vector<tov::ProviderConnection>& connections,
                                    const std::optional<tov::ModelChoice>& choice);

struct ModelResolutionError {
    std::string message;
    bool model_error = false;  // the choice itself failed, not its preset

    friend bool operator==(const ModelResolutionError&, const ModelResolutionError&) = default;
};

// The options of an agent run for the choice, under the state lock: access, model,
// effort (only one the model lists), context sizes, access version, the run's key and
// whether --api-key-env is passed without one.
std::expected<brelk::sessions::AgentOptions, ModelResolutionError> resolve_session_model(
    Connections& connections, const std::optional<tov::ModelChoice>& choice);

struct AgentCredentials {
    std::optional<std::string> key;
    bool alternate_variable = false;  // the key came from the preset's alternate variable
};

// The key of a run: from the environment for a connection that uses it, else the given
// key, else the stored key of its slot.
AgentCredentials agent_credentials(ProviderKeyStore& key_store,
                                   const tov::ProviderConnection& connection,
                                   const tov::ProviderKind& kind,
                                   std::optional<std::string_view> key,
                                   const tov::local::EnvironmentLookup& environment);

// "BRELK_CREDENTIAL_" + the preset: ASCII letters upper-cased, digits kept, every other
// character "_" (one per UTF-16 unit).
std::string credential_variable(std::string_view preset);

// The first of credential_variable(preset), the key variable and the alternate key
// variable that holds a non-blank value; none when the entry has no key variable.
std::optional<std::string> credential_env(const tov::ProviderKind& kind,
                                          const tov::local::EnvironmentLookup& environment);

// Marks the connection "error" after an agent run found its key rejected, unless its
// access changed since (another access version) or it is marked already.
void mark_connection_failed(Connections& connections, std::string_view id,
                            std::int64_t access_version);

// Checks the choice and makes it the default of new sessions; the normalised choice.
// Nothing is written when it is the default already.
Result<tov::ModelChoice> choose_default_model(Connections& connections,
                                              const tov::ModelChoice& choice);

// The stored key of the first connection with a key whose preset or name is `name`
// (ASCII case ignored); none when there is none or the key is empty.
std::optional<std::string> credential_for_name(Connections& connections, std::string_view name);

// Variable name to value: each connection's stored key under its preset's key variable
// and its parameter under the preset's parameter variable; later connections win.
std::map<std::string, std::string> provider_key_environment(Connections& connections);

}  // namespace brelk::host::providers
