// The provider- verbs: model marks, the context cap, checked and saved access,
// sign-in, refresh and removal of connections, the catalogue and discovery.
#include "verbs/provider_verbs.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <utility>

#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_contracts/vocabulary.hpp"
#include "brelk/tov_sessions/connections.hpp"
#include "providers/model_resolution.hpp"
#include "verbs/family_rows.hpp"

namespace brelk::host::verbs {
namespace {

namespace asio = boost::asio;
namespace presets = ::brelk::sessions::connections;
namespace text = common::text;
using tov::CommandReply;
using tov::ProviderConnection;
using tov::ProviderKind;
using tov::TovCommand;

std::unexpected<Error> refuse_key(std::string_view key) {
    return std::unexpected(Error::input(tov::tov_text::text(key)));
}

std::unexpected<Error> refuse_text(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

// One model verb's change of the connection it addresses, under the state lock: the
// connection as stored and the model's id, trimmed and checked.
using ModelChange = Status (*)(providers::ConnectionsState& state, const ProviderConnection& stored,
                               const std::string& id, const TovCommand& command);

// The model verbs, under the state lock.
Result<CommandReply> change_model(providers::Connections& connections, const TovCommand& command,
                                  ModelChange change) {
    auto state = connections.lock_state();
    auto addressed = connection_change_result(*state, command);
    if (!addressed) return std::unexpected(addressed.error());
    if (!*addressed) return refuse_key("SelectAConnection");
    const std::string id(command.text ? text::trim(*command.text) : std::string_view());
    if (id.empty() || text::has_control(id)) return refuse_key("EnterAModelName");
    if (auto ok = change(*state, **addressed, id, command); !ok) return std::unexpected(ok.error());
    state.unlock();
    connections.notify_changed();
    return CommandReply{};
}

std::vector<tov::ProviderModel>::iterator find_model(ProviderConnection& connection,
                                                     const std::string& id) {
    return std::ranges::find(connection.models, id, &tov::ProviderModel::id);
}

// provider-add-model: the model marked, added by hand when the connection lacks it.
bool add_model(ProviderConnection& connection, const std::string& id, const TovCommand&) {
    if (const auto found = find_model(connection, id); found != connection.models.end()) {
        found->marked = true;
        return true;
    }
    tov::ProviderModel added;
    added.id = id;
    added.marked = true;
    added.manual = true;
    added.effort_levels = tov::local::effort_levels(connection.access.preset);
    connection.models.push_back(std::move(added));
    return true;
}

// provider-mark: a model of the connection marked or unmarked.
bool mark_model(ProviderConnection& connection, const std::string& id, const TovCommand& command) {
    const auto found = find_model(connection, id);
    if (found == connection.models.end()) return false;
    found->marked = command.marked;
    return true;
}

// provider-context: the context window of a marked model, or none.
bool set_model_context(ProviderConnection& connection, const std::string& id,
                       const TovCommand& command) {
    const auto found = find_model(connection, id);
    if (found == connection.models.end() || !found->marked ||
        (command.context && *command.context < 1))
        return false;
    found->context = command.context;
    return true;
}

// provider-remove-model: a model added by hand taken out.
bool remove_model(ProviderConnection& connection, const std::string& id, const TovCommand&) {
    const auto found = find_model(connection, id);
    if (found == connection.models.end() || !found->manual) return false;
    connection.models.erase(found);
    return true;
}

// A change of the connection's models and its save; false from `edit` refuses the verb
// for that model.
template <bool (*edit)(ProviderConnection&, const std::string&, const TovCommand&)>
Status edit_models(providers::ConnectionsState& state, const ProviderConnection& stored,
                   const std::string& id, const TovCommand& command) {
    ProviderConnection changed = stored;
    if (!edit(changed, id, command)) return refuse_key("ThisActionIsUnavailableForThe");
    return update_connection(state, stored, changed, std::nullopt);
}

// provider-default: a marked model of the connection becomes the default choice.
Status make_default(providers::ConnectionsState& state, const ProviderConnection& stored,
                    const std::string& id, const TovCommand&) {
    const auto found = std::ranges::find(stored.models, id, &tov::ProviderModel::id);
    if (found == stored.models.end() || !found->marked)
        return refuse_key("ThisActionIsUnavailableForThe");
    tov::ProviderState next = state.state;
    next.default_choice = ProviderConnection::choice(stored, id);
    next.revision += 1;
    return save_connections(state, std::move(next), std::nullopt, std::nullopt, std::nullopt);
}

Result<CommandReply> set_context_cap(providers::Connections& connections,
                                     const TovCommand& command) {
    if (command.context && *command.context < 1) return refuse_key("ContextWindowInvalid");
    auto state = connections.lock_state();
    tov::ProviderState next = state->state;
    next.context_cap = command.context;
    next.revision += 1;
    if (auto ok =
            save_connections(*state, std::move(next), std::nullopt, std::nullopt, std::nullopt);
        !ok)
        return std::unexpected(ok.error());
    state.unlock();
    connections.notify_changed();
    return CommandReply{};
}

// The text of a listing status that is not "ok".
std::string status_text(std::string_view status) {
    if (status == "key-rejected") return tov::tov_text::text("TheProviderRejectedTheKeyOr");
    if (status == "no-api") return tov::tov_text::text("NoAPIAtThisAddress");
    if (status == "no-list") return tov::tov_text::text("TheProviderDoesNotSupplyA");
    return tov::tov_text::text("TheServerIsNotResponding");
}

// The run options of a listing for an access; the key only through the model key.
brelk::sessions::AgentOptions listing_options(const tov::ProviderAccess& access,
                                              std::optional<std::string> key) {
    brelk::sessions::AgentOptions options = brelk::sessions::AgentOptions::defaults();
    options.access = access;
    options.model_key = std::move(key);
    return options;
}

// A listing run abandoned at the deadline counts as "unreachable".
asio::awaitable<brelk::sessions::acp::AcpResult<brelk::sessions::ModelListing>> list_within(
    const ProviderRuns& runs, brelk::sessions::AgentOptions options,
    std::chrono::milliseconds deadline) {
    auto environment = runs.child_environment();
    auto listing =
        brelk::sessions::acp::list_models(runs.launch, std::move(options), std::move(environment));
    auto listed = co_await common::with_limit(std::move(listing), deadline);
    if (listed) co_return std::move(*listed);
    if (listed.error().kind == ErrorKind::TimedOut)
        co_return brelk::sessions::ModelListing{.status = "unreachable"};
    co_return std::unexpected(brelk::sessions::acp::RpcError::local(listed.error().message));
}

// How one of provider-check, -save, -login and -refresh runs.
struct AccessSteps {
    bool stored_access = false;  // the addressed connection's access, not the command's
    bool sign_in = false;        // the ChatGPT sign-in runs first
    bool listing = true;         // the models are listed; without, the access is saved unverified
    bool mark_rejected = false;  // a rejected key marks the addressed connection failed
};

constexpr AccessSteps kCheck{};
constexpr AccessSteps kSave{.listing = false};
constexpr AccessSteps kLogin{.sign_in = true};
constexpr AccessSteps kRefresh{.stored_access = true, .mark_rejected = true};

// provider-check, -save, -login and -refresh, with the operations gate held.
asio::awaitable<Result<CommandReply>> save_access(
    providers::Connections& connections, const ProviderRuns& runs, const TovCommand& command,
    const std::optional<ProviderConnection>& addressed, AccessSteps steps) {
    // 1-2. The access and its kind.
    std::optional<tov::ProviderAccess> entered;
    if (steps.stored_access) {
        if (addressed) entered = addressed->access;
    } else {
        entered = command.access;
    }
    if (!entered) co_return refuse_text("Provider access configuration is required.");
    auto kind = presets::resolve_preset(entered->preset);
    if (!kind) co_return std::unexpected(kind.error());

    // 3-6. The saved access.
    tov::ProviderAccess access;
    access.preset = entered->preset;
    access.allow_http = entered->allow_http;
    access.use_environment = entered->use_environment;
    if (kind->kind == tov::provider_kind::custom || kind->kind == tov::provider_kind::local) {
        const std::string address(text::trim(entered->address.value_or("")));
        if (auto ok = presets::check_api_address(address, entered->allow_http); !ok)
            co_return std::unexpected(ok.error());
        access.address = address;
    }
    if (kind->parameter_variable) {
        const std::string parameter(text::trim(entered->parameter.value_or("")));
        if (parameter.empty())
            co_return refuse_text(
                tov::tov_text::format("RequiredField", kind->parameter_label.value_or("")));
        if (kind->parameter_is_address) {
            if (auto ok = presets::check_api_address(parameter, entered->allow_http); !ok)
                co_return std::unexpected(ok.error());
        }
        access.parameter = parameter;
    }
    if (kind->kind == tov::provider_kind::custom) {
        const std::string name(text::trim(entered->name));
        access.name = !name.empty()
                          ? name
                          : presets::address_host_port(access.address.value_or("")).value_or("");
    } else {
        access.name = access.preset;
    }

    // 7-10. The record and its key, under the state lock.
    ProviderConnection record;
    std::optional<std::string> key;
    bool alternate_key = false;
    {
        auto state = connections.lock_state();
        if (addressed) {
            if (addressed->access.preset != access.preset)
                co_return refuse_key("TheConnectionTypeHasChanged");
            record = *addressed;
        } else {
            if (kind->kind != tov::provider_kind::custom &&
                std::ranges::any_of(state->state.connections, [&](const ProviderConnection& c) {
                    return c.access.preset == access.preset;
                })) {
                co_return refuse_key("ThisProviderIsAlreadyConnected");
            }
            record.id = platform::new_uuid_hex();
        }
        record.access = access;
        const bool keyless =
            kind->kind == tov::provider_kind::local || kind->kind == tov::provider_kind::login;
        if (keyless && (command.secret.has_value() || access.use_environment))
            co_return refuse_key("ThisConnectionTypeDoesNotNeed");
        std::optional<std::string_view> secret;
        if (command.secret.has_value()) secret = command.secret.reveal();
        auto credentials =
            agent_credentials(*state->key_store, record, *kind, secret, state->environment);
        key = std::move(credentials.key);
        alternate_key = credentials.alternate_variable;
        if (key && text::has_control(*key)) co_return refuse_key("EnterTheKeyOnASingle");
        if (kind->key_variable && (!key || text::is_blank(*key))) co_return refuse_key("EnterAKey");
        if (!access.use_environment && key && !key->empty()) {
            if (command.secret.has_value()) record.key_slot = platform::new_uuid_hex();
        } else {
            record.key_slot.reset();
        }
    }

    // 11. Sign-in.
    if (steps.sign_in) {
        if (kind->kind != tov::provider_kind::login)
            co_return refuse_key("ThisConnectionDoesNotSupportSign");
        auto environment = runs.child_environment();
        auto signed_in = co_await brelk::sessions::acp::sign_in_command(
            runs.launch, std::string("login"), std::move(environment));
        if (!signed_in) co_return refuse_text(signed_in.error().message);
    }

    // 12-14. The listing, or none for a plain save.
    std::optional<brelk::sessions::ModelListing> listed;
    if (!steps.listing) {
        record.status = "unverified";
    } else {
        auto options = listing_options(access, alternate_key ? std::nullopt : key);
        auto listing = co_await list_within(runs, std::move(options), runs.listing_deadline);
        if (!listing) co_return refuse_text(listing.error().message);
        if (listing->status != "ok") {
            if (steps.mark_rejected && listing->status == "key-rejected" && addressed)
                mark_connection_failed(connections, addressed->id, addressed->access_version);
            CommandReply reply;
            reply.outcome = listing->status;
            reply.error = status_text(listing->status);
            co_return reply;
        }
        listed = std::move(*listing);
    }

    // 15. The save. The listing took a while: it goes into the connection's models as they are
    // now, so a model added, marked or made the default meanwhile stays.
    record.access_version += 1;
    {
        auto state = connections.lock_state();
        if (listed && addressed) {
            const auto* now = tov::local::find_connection(state->state.connections, addressed->id);
            if (now == nullptr) co_return refuse_key("TheConnectionWasRemoved");
            if (now->access_version != addressed->access_version)
                co_return refuse_key("ConnectionChanged");
            record.models = now->models;
        }
        if (listed) merge_listing(record, *listed, *kind);
        std::optional<std::string_view> saved_key;
        if (key) saved_key = *key;
        if (auto ok = update_connection(*state, addressed, record, saved_key); !ok)
            co_return std::unexpected(ok.error());
    }
    connections.notify_changed();
    CommandReply reply;
    reply.id = record.id;
    co_return reply;
}

template <AccessSteps steps>
asio::awaitable<Result<CommandReply>> access_operation(
    providers::Connections& connections, const ProviderRuns& runs, const TovCommand& command,
    const std::optional<ProviderConnection>& addressed) {
    co_return co_await save_access(connections, runs, command, addressed, steps);
}

// provider-drop: the connection removed with its key, signed out first for a sign-in.
asio::awaitable<Result<CommandReply>> drop_connection(
    providers::Connections& connections, const ProviderRuns& runs, const TovCommand&,
    const std::optional<ProviderConnection>& addressed) {
    if (!addressed) co_return refuse_key("SelectAConnection");
    auto kind = presets::resolve_preset(addressed->access.preset);
    if (!kind) co_return std::unexpected(kind.error());
    if (kind->kind == tov::provider_kind::login) {
        auto environment = runs.child_environment();
        auto signed_out = co_await brelk::sessions::acp::sign_in_command(
            runs.launch, std::string("logout"), std::move(environment));
        if (!signed_out) co_return refuse_text(signed_out.error().message);
    }
    {
        auto state = connections.lock_state();
        if (auto ok = update_connection(*state, addressed, std::nullopt, std::nullopt); !ok)
            co_return std::unexpected(ok.error());
    }
    connections.notify_changed();
    co_return CommandReply{};
}

// A provider verb without a row: refused once the connection it names is checked.
asio::awaitable<Result<CommandReply>> unknown_operation(
    providers::Connections&, const ProviderRuns&, const TovCommand&,
    const std::optional<ProviderConnection>& addressed) {
    if (!addressed) co_return refuse_key("SelectAConnection");
    co_return refuse_key("UnknownConnectionCommand");
}

// A verb that changes connections across agent runs, given the connection it addresses.
using Operation = asio::awaitable<Result<CommandReply>> (*)(
    providers::Connections& connections, const ProviderRuns& runs, const TovCommand& command,
    const std::optional<ProviderConnection>& addressed);

asio::awaitable<Result<CommandReply>> run_operation(providers::Connections& connections,
                                                    const ProviderRuns& runs,
                                                    const TovCommand& command,
                                                    Operation operation) {
    std::optional<ProviderConnection> addressed;
    {
        auto state = connections.lock_state();
        auto found = connection_change_result(*state, command);
        if (!found) co_return std::unexpected(found.error());
        addressed = std::move(*found);
    }
    co_return co_await operation(connections, runs, command, addressed);
}

// The operation-lock verbs: one at a time, across their agent runs.
asio::awaitable<Result<CommandReply>> with_operations_gate(providers::Connections& connections,
                                                           const ProviderRuns& runs,
                                                           const TovCommand& command,
                                                           Operation operation) {
    auto permit = co_await connections.operations().acquire();
    if (!permit) co_return std::unexpected(permit.error());
    const auto before = revision(connections);
    auto outcome = co_await run_operation(connections, runs, command, operation);
    permit->release();
    if (!outcome && revision(connections) != before) connections.notify_changed();
    co_return outcome;
}

asio::awaitable<std::vector<ProviderKind>> discover_all(const ProviderRuns& runs) {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<common::Task<ProviderKind>> probes;
    std::vector<ProviderKind> entries;
    for (auto& entry : presets::provider_catalog()) {
        if (entry.kind != tov::provider_kind::local && entry.kind != tov::provider_kind::login)
            continue;
        probes.push_back(common::spawn_task(executor, discover_provider(runs, entry)));
        entries.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (auto probed = co_await probes[i].join()) entries[i] = std::move(*probed);
    }
    co_return entries;
}

asio::awaitable<ProviderKind> probe(const ProviderRuns& runs, ProviderKind entry) {
    if (entry.kind == tov::provider_kind::login) {
        auto environment = runs.child_environment();
        auto signed_in = co_await brelk::sessions::acp::sign_in_command(
            runs.launch, std::string("status"), std::move(environment));
        if (signed_in && *signed_in) entry.found = tov::tov_text::text("FoundChatGptLogin");
    } else if (entry.kind == tov::provider_kind::local) {
        tov::ProviderAccess access;
        access.preset = entry.preset;
        access.address = entry.address;
        auto environment = runs.child_environment();
        auto options = listing_options(access, std::nullopt);
        auto listing = co_await brelk::sessions::acp::list_models(runs.launch, std::move(options),
                                                                  std::move(environment));
        if (listing && listing->status == "ok") {
            entry.found = tov::tov_text::text("FoundServer") +
                          (entry.address ? presets::address_host_port(*entry.address).value_or("")
                                         : std::string());
        }
    }
    co_return entry;
}

}  // namespace

Result<std::optional<ProviderConnection>> connection_change_result(
    const providers::ConnectionsState& state, const TovCommand& command) {
    if (!command.connection) {
        if (command.access_version) return refuse_key("ConnectionChanged");
        return std::optional<ProviderConnection>();
    }
    const auto* found = tov::local::find_connection(state.state.connections, *command.connection);
    if (found == nullptr) return refuse_key("TheConnectionWasRemoved");
    if (command.access_version && *command.access_version != found->access_version)
        return refuse_key("ConnectionChanged");
    return std::optional<ProviderConnection>(*found);
}

void merge_listing(ProviderConnection& connection, const brelk::sessions::ModelListing& listing,
                   const ProviderKind& kind) {
    std::map<std::string, const tov::ProviderModel*> current;
    for (const auto& model : connection.models) current.emplace(model.id, &model);
    std::vector<tov::ProviderModel> merged;
    std::map<std::string, bool> listed;
    for (const auto& id : listing.models) {
        if (!listed.emplace(id, true).second) continue;
        tov::ProviderModel model;
        if (const auto it = current.find(id); it != current.end()) {
            model.id = id;
            model.marked = it->second->marked;
            model.manual = it->second->manual;
            model.context = it->second->context;
        } else {
            model.id = id;
            model.marked = kind.default_model && *kind.default_model == id;
        }
        model.missing = false;
        if (const auto levels = listing.effort_levels.find(id);
            levels != listing.effort_levels.end())
            model.effort_levels = levels->second;
        if (const auto name = listing.display_names.find(id); name != listing.display_names.end())
            model.display_name = name->second;
        if (const auto context = listing.contexts.find(id); context != listing.contexts.end())
            model.context = context->second;
        merged.push_back(std::move(model));
    }
    for (const auto& model : connection.models) {
        if (listed.contains(model.id) || (!model.manual && !model.marked)) continue;
        tov::ProviderModel kept = model;
        kept.missing = !model.manual;
        kept.effort_levels = model.manual ? tov::local::effort_levels(connection.access.preset)
                                          : std::vector<std::string>();
        merged.push_back(std::move(kept));
    }
    connection.models = std::move(merged);
    connection.quota = listing.quota;
    connection.listed_count = static_cast<std::int32_t>(listing.models.size());
    connection.status = "ok";
}

std::vector<ProviderKind> environment_catalog(const tov::local::EnvironmentLookup& environment) {
    auto catalog = presets::provider_catalog();
    const auto non_empty =
        [&](const std::optional<std::string>& name) -> std::optional<std::string> {
        if (!name) return std::nullopt;
        auto value = environment(name->c_str());
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    for (auto& entry : catalog) {
        if (entry.parameter_variable) {
            auto candidate = non_empty(entry.parameter_variable);
            if (!candidate) candidate = non_empty(entry.alternate_parameter_variable);
            if (candidate && entry.parameter_is_address &&
                !presets::check_api_address(*candidate, true))
                candidate.reset();
            entry.parameter_default = std::move(candidate);
        }
        if (auto name = providers::credential_env(entry, environment)) {
            entry.found = tov::tov_text::text("FoundEnvironmentKey") + *name;
            entry.environment_key = std::move(*name);
        }
    }
    return catalog;
}

asio::awaitable<ProviderKind> discover_provider(const ProviderRuns& runs, ProviderKind entry) {
    auto probed = co_await common::with_limit(probe(runs, entry), runs.probe_deadline);
    if (probed) co_return std::move(*probed);
    co_return entry;
}

namespace {

// One provider verb and what runs it.
struct ProviderVerb {
    std::string_view name;
    asio::awaitable<Result<CommandReply>> (*run)(providers::Connections& connections,
                                                 const ProviderRuns& runs,
                                                 const TovCommand& command);
};

asio::awaitable<Result<CommandReply>> catalog(providers::Connections& connections,
                                              const ProviderRuns&, const TovCommand&) {
    CommandReply reply;
    reply.catalog = environment_catalog(connections.environment());
    co_return reply;
}

asio::awaitable<Result<CommandReply>> discover(providers::Connections&, const ProviderRuns& runs,
                                               const TovCommand&) {
    CommandReply reply;
    reply.catalog = co_await discover_all(runs);
    co_return reply;
}

template <ModelChange change>
asio::awaitable<Result<CommandReply>> model_verb(providers::Connections& connections,
                                                 const ProviderRuns&, const TovCommand& command) {
    co_return change_model(connections, command, change);
}

asio::awaitable<Result<CommandReply>> context_cap(providers::Connections& connections,
                                                  const ProviderRuns&, const TovCommand& command) {
    co_return set_context_cap(connections, command);
}

template <Operation operation>
asio::awaitable<Result<CommandReply>> gated(providers::Connections& connections,
                                            const ProviderRuns& runs, const TovCommand& command) {
    co_return co_await with_operations_gate(connections, runs, command, operation);
}

namespace v = tov::verbs;

constexpr std::array kProviderVerbs{
    ProviderVerb{v::provider_catalog, &catalog},
    ProviderVerb{v::provider_discover, &discover},
    ProviderVerb{v::provider_mark, &model_verb<&edit_models<&mark_model>>},
    ProviderVerb{v::provider_add_model, &model_verb<&edit_models<&add_model>>},
    ProviderVerb{v::provider_remove_model, &model_verb<&edit_models<&remove_model>>},
    ProviderVerb{v::provider_context, &model_verb<&edit_models<&set_model_context>>},
    ProviderVerb{v::provider_default, &model_verb<&make_default>},
    ProviderVerb{v::provider_context_cap, &context_cap},
    ProviderVerb{v::provider_check, &gated<&access_operation<kCheck>>},
    ProviderVerb{v::provider_save, &gated<&access_operation<kSave>>},
    ProviderVerb{v::provider_login, &gated<&access_operation<kLogin>>},
    ProviderVerb{v::provider_refresh, &gated<&access_operation<kRefresh>>},
    ProviderVerb{v::provider_drop, &gated<&drop_connection>},
};

constexpr std::array kProviderVerbNames = verb_names_of(kProviderVerbs);

}  // namespace

std::span<const std::string_view> provider_verb_names() { return kProviderVerbNames; }

asio::awaitable<Result<CommandReply>> handle_provider_command(providers::Connections& connections,
                                                              const ProviderRuns& runs,
                                                              TovCommand command) {
    if (const ProviderVerb* verb = find_verb(kProviderVerbs, command.action))
        co_return co_await verb->run(connections, runs, command);
    co_return co_await with_operations_gate(connections, runs, command, &unknown_operation);
}

namespace {

// Holds both for the verb's whole run.
asio::awaitable<links::CommandOutcome> run_provider_verb(
    std::shared_ptr<providers::Connections> connections, std::shared_ptr<const ProviderRuns> runs,
    TovCommand command) {
    co_return co_await handle_provider_command(*connections, *runs, std::move(command));
}

}  // namespace

links::VerbHandler provider_handler(std::shared_ptr<providers::Connections> connections,
                                    ProviderRuns runs) {
    auto shared_runs = std::make_shared<const ProviderRuns>(std::move(runs));
    return [connections = std::move(connections), shared_runs](sessions::SessionHub&,
                                                               const TovCommand& command) {
        return run_provider_verb(connections, shared_runs, command);
    };
}

}  // namespace brelk::host::verbs
