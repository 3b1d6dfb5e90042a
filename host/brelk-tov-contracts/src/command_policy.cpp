// Field tables of the command-policy document and its rules.
#include "brelk/tov_contracts/command_policy.hpp"

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::contracts::policy {
namespace {

using tov::codec::field;
using tov::codec::omit_when_empty;

// Maps the command-policy document and its two rule records to and from JSON by way of constant
// field tables, and gives the document its parse, write, default and validation entry points. Each
// table ties a member to its JSON key, and a spec wraps the table under the record's name. Reading
// and writing share one spec, so a key changed in a table changes in both directions. Parsing and
// validation are separate steps: deserialize does not call normalize_and_validate, so a caller
// that needs a checked policy has to run both.
constexpr tov::codec::Field kCommandRule[] = {
    field<&CommandRule::pattern>("pattern"),
    field<&CommandRule::action>("action"),
    field<&CommandRule::is_regex>("isRegex"),
    field<&CommandRule::scope>("scope"),
    field<&CommandRule::enabled>("enabled"),
    field<&CommandRule::id>("id", omit_when_empty),
    field<&CommandRule::label>("label", omit_when_empty),
};
constexpr tov::codec::RecordSpec kCommandRuleSpec{"CommandRule", kCommandRule};

// Only id and label carry omit_when_empty, here as in the command table; the other keys have no
// such flag, so an empty excludes is not marked for omission.
constexpr tov::codec::Field kPathRule[] = {
    field<&PathRule::pattern>("pattern"),
    field<&PathRule::access>("access"),
    field<&PathRule::action>("action"),
    field<&PathRule::excludes>("excludes"),
    field<&PathRule::enabled>("enabled"),
    field<&PathRule::id>("id", omit_when_empty),
    field<&PathRule::label>("label", omit_when_empty),
};
constexpr tov::codec::RecordSpec kPathRuleSpec{"PathRule", kPathRule};

}  // namespace

BRELK_TOV_CODEC_NESTED(CommandRule, kCommandRuleSpec)
BRELK_TOV_CODEC_NESTED(PathRule, kPathRuleSpec)

}  // namespace brelk::contracts::policy

namespace brelk::tov {
namespace {

using Document = contracts::policy::CommandPolicyConfig;
using codec::field;

constexpr codec::Field kDocument[] = {
    field<&Document::schema_version>("schemaVersion"),
    field<&Document::enabled>("enabled"),
    field<&Document::write_outside_workspace>("writeOutsideWorkspace"),
    field<&Document::windows_low_integrity_write_sandbox>("windowsLowIntegrityWriteSandbox"),
    field<&Document::commands>("commands"),
    field<&Document::paths>("paths"),
    field<&Document::hidden_env>("hiddenEnv"),
};
constexpr codec::RecordSpec kDocumentSpec{"CommandPolicyConfig", kDocument};

}  // namespace

// The table holds member pointers of the contracts type, so the codec has to be handed the
// Document base of the object. The cast makes that step explicit here, in write_json and in
// deserialize.
bool read_json(codec::Reader& r, CommandPolicyConfig& v) {
    return codec::read_record_value(r, kDocumentSpec, static_cast<Document&>(v));
}

void write_json(codec::Writer& w, const CommandPolicyConfig& v) {
    codec::write_record(w, kDocumentSpec, static_cast<const Document*>(&v));
}

void CommandPolicyConfig::serialize(std::string& out) const {
    codec::Writer w(out);
    write_json(w, *this);
}

Result<CommandPolicyConfig> CommandPolicyConfig::deserialize(std::string_view json) {
    codec::Reader r(json);
    CommandPolicyConfig config;
    if (!codec::read_document(r, kDocumentSpec, static_cast<Document*>(&config)))
        return fail(ErrorKind::Parse, r.message());
    // Reached only after a complete read; a half-filled config is dropped with the error return
    // above.
    return config;
}

CommandPolicyConfig CommandPolicyConfig::built_in() {
    return CommandPolicyConfig{contracts::policy::built_in_policy()};
}

Result<CommandPolicyConfig> CommandPolicyConfig::normalize_and_validate(
    const CommandPolicyConfig& config) {
    auto normalized =
        contracts::policy::normalize_and_validate(config, {.hidden_env_ignore_ascii_case = true});
    // A refused policy is reported as Input while malformed JSON is reported as Parse, which lets
    // a caller tell bad content from bad syntax.
    if (!normalized) return fail(ErrorKind::Input, std::move(normalized.error()));
    return CommandPolicyConfig{std::move(*normalized)};
}

}  // namespace brelk::tov
