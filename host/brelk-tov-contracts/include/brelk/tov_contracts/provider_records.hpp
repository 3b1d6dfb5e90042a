#pragma once

// The user's model-provider connections (providers.json, the snapshot's
// `providers`, the reply's `connections`) and the helpers that resolve a model
// choice against them. Member initialisers are the defaults of a read that
// leaves the key out.
//
//     auto state = ProviderState::load_file(data / "providers.json");
//     if (!state) { /* set the file aside, report it, go on with ProviderState{} */ }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::tov {

struct QuotaLimit {
    std::int64_t used = 0;   // required on read
    std::int64_t limit = 0;  // required on read

    void serialize(std::string& out) const;
    static Result<QuotaLimit> deserialize(std::string_view json);
    friend bool operator==(const QuotaLimit&, const QuotaLimit&) = default;
};

// The quota a provider reports; also part of the agent's model listing.
struct ProviderQuota {
    std::optional<QuotaLimit> requests;
    std::optional<QuotaLimit> tokens;

    void serialize(std::string& out) const;
    static Result<ProviderQuota> deserialize(std::string_view json);
    friend bool operator==(const ProviderQuota&, const ProviderQuota&) = default;
};

struct ProviderModel {
    std::string id;        // required on read
    bool marked = false;   // the user marked it for use: only such a model can be chosen
    bool manual = false;   // the user added it by name
    bool missing = false;  // the provider's latest listing lacks it
    std::optional<std::int32_t> context;
    std::vector<std::string> effort_levels;
    std::optional<std::string> display_name;

    bool selectable() const noexcept { return marked; }
    // The text shown for the model: the display name when there is one, even
    // an empty one; else the id. Never part of the JSON.
    const std::string& label() const noexcept { return display_name ? *display_name : id; }
    // The effort when the model lists exactly that level (case-sensitive); else none.
    std::optional<std::string> resolve_effort(std::optional<std::string_view> effort) const;

    void serialize(std::string& out) const;
    static Result<ProviderModel> deserialize(std::string_view json);
    friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
};

// How a provider is reached; also a command's `access`.
struct ProviderAccess {
    std::string preset;
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> parameter;
    bool allow_http = false;
    bool use_environment = false;  // the key comes from the environment, not the secret store

    void serialize(std::string& out) const;
    static Result<ProviderAccess> deserialize(std::string_view json);
    friend bool operator==(const ProviderAccess&, const ProviderAccess&) = default;
};

struct ProviderConnection {
    std::string id;         // required on read
    ProviderAccess access;  // required on read
    std::vector<ProviderModel> models;
    std::optional<ProviderQuota> quota;
    std::optional<std::int32_t> listed_count;
    // Any text is read; the connections write "unverified", "ok" or "error".
    std::string status = "unverified";
    std::optional<std::string> key_slot;
    std::int64_t access_version = 0;

    // The choice of a model of this connection: provider = the access preset,
    // connection = this id, no effort.
    static ModelChoice choice(const ProviderConnection& connection, std::string_view model);
    // The same for a listed model, with the effort only when the model lists
    // exactly that level.
    static ModelChoice choice_with_effort(const ProviderConnection& connection,
                                          const ProviderModel& model,
                                          std::optional<std::string_view> effort);

    void serialize(std::string& out) const;
    static Result<ProviderConnection> deserialize(std::string_view json);
    friend bool operator==(const ProviderConnection&, const ProviderConnection&) = default;
};

namespace local {
// A model choice resolved: the connection it names and the model it offers there.
struct ChoiceModel {
    const ProviderConnection* connection = nullptr;
    const ProviderModel* model = nullptr;
};
}  // namespace local

struct ProviderState {
    static constexpr std::int32_t kDefaultContextCap = 400000;

    std::int64_t revision = 0;
    // Absent on read gives the default cap; `null` gives no cap.
    std::optional<std::int32_t> context_cap = kDefaultContextCap;
    std::vector<ProviderConnection> connections;
    std::optional<ModelChoice> default_choice;  // key "default"
    bool plain_key_storage = false;

    // The first connection whose id equals `id` exactly (case-sensitive, no
    // trimming); none without an id or a match.
    const ProviderConnection* find(std::optional<std::string_view> id) const;
    // The connection the choice names and its first marked model of the
    // choice's model id (exact); the choice's provider and effort play no part.
    // None without a choice, a connection id, the connection or such a model.
    std::optional<local::ChoiceModel> find_offer(const std::optional<ModelChoice>& choice) const;
    // Whether find_offer gives a pair.
    bool offers(const std::optional<ModelChoice>& choice) const {
        return find_offer(choice).has_value();
    }

    void serialize(std::string& out) const;
    static Result<ProviderState> deserialize(std::string_view json);
    // providers.json: a missing file gives the default state; a file that
    // cannot be read (Io) or does not read as a state (Parse, with the reader's
    // message) is an error, and the caller sets the file aside.
    static Result<ProviderState> load_file(const std::filesystem::path& file);

    friend bool operator==(const ProviderState&, const ProviderState&) = default;
};

bool read_json(codec::Reader& r, QuotaLimit& v);
void write_json(codec::Writer& w, const QuotaLimit& v);
bool read_json(codec::Reader& r, ProviderQuota& v);
void write_json(codec::Writer& w, const ProviderQuota& v);
bool read_json(codec::Reader& r, ProviderModel& v);
void write_json(codec::Writer& w, const ProviderModel& v);
bool read_json(codec::Reader& r, ProviderAccess& v);
void write_json(codec::Writer& w, const ProviderAccess& v);
bool read_json(codec::Reader& r, ProviderConnection& v);
void write_json(codec::Writer& w, const ProviderConnection& v);
bool read_json(codec::Reader& r, ProviderState& v);
void write_json(codec::Writer& w, const ProviderState& v);

namespace local {

// The first connection whose id equals `id` exactly.
const ProviderConnection* find_connection(const std::vector<ProviderConnection>& connections,
                                          std::string_view id);

// The connection that the choice names and, in it, the first selectable model
// whose id equals the choice's model exactly; none without a choice, without a
// named connection or without such a model.
std::optional<ChoiceModel> find_choice_model(const std::vector<ProviderConnection>& connections,
                                             const std::optional<ModelChoice>& choice);

}  // namespace local
}  // namespace brelk::tov
