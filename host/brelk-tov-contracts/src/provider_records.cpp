// Field tables of the provider records, providers.json and the model-choice helpers.
#include "brelk/tov_contracts/provider_records.hpp"

#include <algorithm>

#include "brelk/platform/atomic_file.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::required;

// Both keys are marked required, since a used amount and its limit only say something as a pair.
constexpr codec::Field kQuotaLimit[] = {
    field<&QuotaLimit::used>("used", required),
    field<&QuotaLimit::limit>("limit", required),
};
constexpr codec::RecordSpec kQuotaLimitSpec{"QuotaLimit", kQuotaLimit};

constexpr codec::Field kProviderQuota[] = {
    field<&ProviderQuota::requests>("requests"),
    field<&ProviderQuota::tokens>("tokens"),
};
constexpr codec::RecordSpec kProviderQuotaSpec{"ProviderQuota", kProviderQuota};

// Only the id is marked required, because it is what find_choice_model matches a choice against.
constexpr codec::Field kProviderModel[] = {
    field<&ProviderModel::id>("id", required),
    field<&ProviderModel::marked>("marked"),
    field<&ProviderModel::manual>("manual"),
    field<&ProviderModel::missing>("missing"),
    field<&ProviderModel::context>("context"),
    field<&ProviderModel::effort_levels>("effortLevels"),
    field<&ProviderModel::display_name>("displayName"),
};
constexpr codec::RecordSpec kProviderModelSpec{"ProviderModel", kProviderModel};

constexpr codec::Field kProviderAccess[] = {
    field<&ProviderAccess::preset>("preset"),
    field<&ProviderAccess::name>("name"),
    field<&ProviderAccess::address>("address"),
    field<&ProviderAccess::parameter>("parameter"),
    field<&ProviderAccess::allow_http>("allowHttp"),
    field<&ProviderAccess::use_environment>("useEnvironment"),
};
constexpr codec::RecordSpec kProviderAccessSpec{"ProviderAccess", kProviderAccess};

// The id is the key for find_connection, and access supplies the preset that choice() copies, so
// these two are the required ones.
constexpr codec::Field kProviderConnection[] = {
    field<&ProviderConnection::id>("id", required),
    field<&ProviderConnection::access>("access", required),
    field<&ProviderConnection::models>("models"),
    field<&ProviderConnection::quota>("quota"),
    field<&ProviderConnection::listed_count>("listedCount"),
    field<&ProviderConnection::status>("status"),
    field<&ProviderConnection::key_slot>("keySlot"),
    field<&ProviderConnection::access_version>("accessVersion"),
};
constexpr codec::RecordSpec kProviderConnectionSpec{"ProviderConnection", kProviderConnection};

// The key "default" belongs to the member default_choice, because default is a reserved word in
// C++ and cannot name a member.
constexpr codec::Field kProviderState[] = {
    field<&ProviderState::revision>("revision"),
    field<&ProviderState::context_cap>("contextCap"),
    field<&ProviderState::connections>("connections"),
    field<&ProviderState::default_choice>("default"),
    field<&ProviderState::plain_key_storage>("plainKeyStorage"),
};
constexpr codec::RecordSpec kProviderStateSpec{"ProviderState", kProviderState};

}  // namespace

BRELK_TOV_CODEC_RECORD(QuotaLimit, kQuotaLimitSpec)
BRELK_TOV_CODEC_RECORD(ProviderQuota, kProviderQuotaSpec)
BRELK_TOV_CODEC_RECORD(ProviderModel, kProviderModelSpec)
BRELK_TOV_CODEC_RECORD(ProviderAccess, kProviderAccessSpec)
BRELK_TOV_CODEC_RECORD(ProviderConnection, kProviderConnectionSpec)
BRELK_TOV_CODEC_RECORD(ProviderState, kProviderStateSpec)

Result<ProviderState> ProviderState::load_file(const std::filesystem::path& file) {
    auto text = platform::read_file(file);
    if (!text) {
        // A file that does not exist yet is a normal state and gives an empty ProviderState. Other
        // read errors are passed on, so that an unreadable file is not mistaken for one without
        // connections.
        if (text.error().kind == ErrorKind::NotFound) return ProviderState{};
        return std::unexpected(text.error());
    }
    // A text that does not decode comes back as an error as well, not as an empty state.
    return deserialize(*text);
}

// Builds the choice without checking that the connection offers the model; find_choice_model makes
// that check later. The effort is left unset.
ModelChoice ProviderConnection::choice(const ProviderConnection& connection,
                                       std::string_view model) {
    return ModelChoice{connection.access.preset, std::string(model), connection.id, std::nullopt};
}

ModelChoice ProviderConnection::choice_with_effort(const ProviderConnection& connection,
                                                   const ProviderModel& model,
                                                   std::optional<std::string_view> effort) {
    ModelChoice out = choice(connection, model.id);
    // The requested effort is filtered by the model's own list, so an unsupported one is dropped
    // and the choice is still returned.
    out.effort = model.resolve_effort(effort);
    return out;
}

// The comparison is exact, including case. With levels low and high, "high" is returned as is,
// while "High" and "max" give none, as does a model with an empty list.
std::optional<std::string> ProviderModel::resolve_effort(
    std::optional<std::string_view> effort) const {
    if (!effort || std::ranges::find(effort_levels, *effort) == effort_levels.end())
        return std::nullopt;
    return std::string(*effort);
}

// The result points into this state's connections. It dangles once the state is destroyed or the
// vector reallocates, so it should not be kept across changes.
const ProviderConnection* ProviderState::find(std::optional<std::string_view> id) const {
    return id ? local::find_connection(connections, *id) : nullptr;
}

std::optional<local::ChoiceModel> ProviderState::find_offer(
    const std::optional<ModelChoice>& choice) const {
    return local::find_choice_model(connections, choice);
}

namespace local {

const ProviderConnection* find_connection(const std::vector<ProviderConnection>& connections,
                                          std::string_view id) {
    // Compares through the id member and stops at the first match, so with duplicate ids the
    // earlier connection wins.
    const auto it = std::ranges::find(connections, id, &ProviderConnection::id);
    return it == connections.end() ? nullptr : &*it;
}

std::optional<ChoiceModel> find_choice_model(const std::vector<ProviderConnection>& connections,
                                             const std::optional<ModelChoice>& choice) {
    // A choice that names no connection is not looked up by its preset or model; it simply has no
    // offer.
    if (!choice || !choice->connection) return std::nullopt;
    const ProviderConnection* connection = find_connection(connections, *choice->connection);
    if (!connection) return std::nullopt;
    // An entry with the right id that is not selectable() is passed over, so the caller cannot
    // tell it from an unknown model.
    const auto it = std::ranges::find_if(connection->models, [&](const ProviderModel& m) {
        return m.selectable() && m.id == choice->model;
    });
    if (it == connection->models.end()) return std::nullopt;
    // Both parts point into the connections passed in, so that vector must outlive the result and
    // stay unchanged while it is used.
    return ChoiceModel{connection, &*it};
}

}  // namespace local
}  // namespace brelk::tov
