#include "providers/model_resolution.hpp"

#include <algorithm>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/connections.hpp"

namespace brelk::host::providers {
namespace {

namespace presets = ::brelk::sessions::connections;

bool lists_effort(const tov::ProviderModel& model, std::string_view effort) {
    return std::ranges::find(model.effort_levels, effort) != model.effort_levels.end();
}

std::optional<std::string> non_blank_variable(const tov::local::EnvironmentLookup& environment,
                                              const std::string& name) {
    auto value = environment(name.c_str());
    if (!value || common::text::is_blank(*value)) return std::nullopt;
    return value;
}

}  // namespace

Result<ResolvedModel> resolve_model(const std::vector<tov::ProviderConnection>& connections,
                                    const std::optional<tov::ModelChoice>& choice) {
    if (!choice) return std::unexpected(Error::input(tov::tov_text::text("ModelSelectionHint")));
    const auto found = tov::local::find_choice_model(connections, choice);
    if (!found) return std::unexpected(Error::input(tov::tov_text::text("ModelUnavailable")));
    return ResolvedModel{found->connection, found->model};
}

std::expected<brelk::sessions::AgentOptions, ModelResolutionError> resolve_session_model(
    Connections& connections, const std::optional<tov::ModelChoice>& choice) {
    auto state = connections.lock_state();
    auto resolved = resolve_model(state->state.connections, choice);
    if (!resolved) return std::unexpected(ModelResolutionError{resolved.error().message, true});
    const tov::ProviderConnection& connection = *resolved->connection;
    const tov::ProviderModel& model = *resolved->model;
    auto kind = presets::resolve_preset(connection.access.preset);
    if (!kind) return std::unexpected(ModelResolutionError{kind.error().message, false});
    auto credentials =
        agent_credentials(*state->key_store, connection, *kind, std::nullopt, state->environment);

    brelk::sessions::AgentOptions options = brelk::sessions::AgentOptions::defaults();
    options.access = connection.access;
    options.model = model.id;
    if (choice->effort && lists_effort(model, *choice->effort)) options.effort = choice->effort;
    options.provider_context = model.context;
    options.context_cap = state->state.context_cap;
    options.access_version = connection.access_version;
    if (!credentials.alternate_variable) options.model_key = std::move(credentials.key);
    options.key_variable_required =
        connection.key_slot.has_value() ||
        (connection.access.use_environment && !credentials.alternate_variable);
    return options;
}

AgentCredentials agent_credentials(ProviderKeyStore& key_store,
                                   const tov::ProviderConnection& connection,
                                   const tov::ProviderKind& kind,
                                   std::optional<std::string_view> key,
                                   const tov::local::EnvironmentLookup& environment) {
    if (connection.access.use_environment) {
        const auto name = credential_env(kind, environment);
        if (!name) return {};
        AgentCredentials out;
        out.key = environment(name->c_str());
        out.alternate_variable =
            kind.alternate_key_variable && *name == *kind.alternate_key_variable;
        return out;
    }
    if (key) return AgentCredentials{std::string(*key), false};
    if (connection.key_slot) return AgentCredentials{key_store.get(*connection.key_slot), false};
    return {};
}

std::string credential_variable(std::string_view preset) {
    std::string name(credential_variable_prefix);
    std::size_t pos = 0;
    while (pos < preset.size()) {
        const char c = preset[pos];
        if (c >= 'a' && c <= 'z') {
            name += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += c;
        } else {
            // One "_" per UTF-16 unit of the character: two for one beyond U+FFFF; an
            // ill-formed byte counts alone.
            const std::size_t length = common::text::utf8_sequence_length(preset, pos);
            name += length == 4 ? "__" : "_";
            pos += length == 0 ? 1 : length;
            continue;
        }
        ++pos;
    }
    return name;
}

std::optional<std::string> credential_env(const tov::ProviderKind& kind,
                                          const tov::local::EnvironmentLookup& environment) {
    if (!kind.key_variable) return std::nullopt;
    std::vector<std::string> candidates{credential_variable(kind.preset), *kind.key_variable};
    if (kind.alternate_key_variable) candidates.push_back(*kind.alternate_key_variable);
    for (auto& candidate : candidates) {
        if (non_blank_variable(environment, candidate)) return std::move(candidate);
    }
    return std::nullopt;
}

void mark_connection_failed(Connections& connections, std::string_view id,
                            std::int64_t access_version) {
    auto state = connections.lock_state();
    const auto* stored = tov::local::find_connection(state->state.connections, id);
    if (stored == nullptr || stored->access_version != access_version || stored->status == "error")
        return;
    const tov::ProviderConnection old_connection = *stored;
    tov::ProviderConnection failed = old_connection;
    failed.status = "error";
    const auto saved = update_connection(*state, old_connection, failed, std::nullopt);
    state.unlock();
    if (saved) connections.notify_changed();
}

Result<tov::ModelChoice> choose_default_model(Connections& connections,
                                              const tov::ModelChoice& choice) {
    auto state = connections.lock_state();
    auto resolved = resolve_model(state->state.connections, choice);
    if (!resolved) return std::unexpected(resolved.error());
    std::optional<std::string_view> effort;
    if (choice.effort) effort = *choice.effort;
    tov::ModelChoice normalised = tov::ProviderConnection::choice_with_effort(
        *resolved->connection, *resolved->model, effort);
    if (state->state.default_choice == normalised) return normalised;
    tov::ProviderState next = state->state;
    next.default_choice = normalised;
    next.revision += 1;
    if (auto ok =
            save_connections(*state, std::move(next), std::nullopt, std::nullopt, std::nullopt);
        !ok)
        return std::unexpected(ok.error());
    state.unlock();
    connections.notify_changed();
    return normalised;
}

std::optional<std::string> credential_for_name(Connections& connections, std::string_view name) {
    std::optional<std::string> slot;
    {
        auto state = connections.lock_state();
        for (const auto& connection : state->state.connections) {
            if (connection.key_slot &&
                (common::text::iequals_ascii(connection.access.preset, name) ||
                 common::text::iequals_ascii(connection.access.name, name))) {
                slot = connection.key_slot;
                break;
            }
        }
    }
    if (!slot) return std::nullopt;
    auto key = connections.key_store().get(*slot);
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::map<std::string, std::string> provider_key_environment(Connections& connections) {
    const tov::ProviderState state = snapshot(connections);
    std::map<std::string, std::string> environment;
    for (const auto& connection : state.connections) {
        const auto kind = presets::resolve_preset(connection.access.preset);
        if (!kind) continue;
        if (kind->key_variable && connection.key_slot) {
            auto key = connections.key_store().get(*connection.key_slot);
            if (key && !key->empty())
                environment.insert_or_assign(*kind->key_variable, std::move(*key));
        }
        if (kind->parameter_variable && connection.access.parameter &&
            !common::text::is_blank(*connection.access.parameter)) {
            environment.insert_or_assign(*kind->parameter_variable, *connection.access.parameter);
        }
    }
    return environment;
}

}  // namespace brelk::host::providers
