/*
 * Maps three small local records to and from JSON under one shared rule set. Each record has a
 * compile-time field table that ties JSON names to struct members, and Read and Write pass the
 * text or the value to the document functions with those rules. Read adds a check of its own for
 * HostInstance. The template bodies live here, so other source files link against the explicit
 * instantiations at the end.
 */
#include "brelk/desktop/local_json_context.hpp"

#include "brelk/common/text.hpp"
#include "brelk/desktop/json_document.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::desktop {

namespace codec = tov::codec;

namespace {

constexpr codec::Rules kRules = codec::Rules::desktop_commands();

constexpr codec::Field kHostFields[] = {
    codec::field<&HostInstance::pid>("pid"),
    codec::field<&HostInstance::started>("started"),
    codec::field<&HostInstance::address>("address"),
    codec::field<&HostInstance::token>("token"),
    codec::field<&HostInstance::executable>("executable"),
    codec::field<&HostInstance::draining>("draining"),
    codec::field<&HostInstance::starting>("starting"),
};
constexpr codec::RecordSpec kHostSpec{"HostInstance", kHostFields};

constexpr codec::Field kLeaseFields[] = {
    codec::field<&StartingLease::pid>("pid"),
    codec::field<&StartingLease::startedAtUnixMs>("startedAtUnixMs"),
};
constexpr codec::RecordSpec kLeaseSpec{"StartingLease", kLeaseFields};

constexpr codec::Field kRetentionFields[] = {
    codec::field<&SessionRetention::days>("days"),
};
constexpr codec::RecordSpec kRetentionSpec{"SessionRetention", kRetentionFields};

// Whether the document's object has a member named `key` in any letter case.
bool has_member(std::string_view text, std::string_view key) {
    codec::Reader r(text, kRules);
    if (!r.begin_object("an object")) return false;
    // Looks at the top level only: the value of a key that does not match is skipped whole, so an
    // `executable` inside a nested object does not count.
    while (auto name = r.next_key()) {
        if (common::text::iequals_ascii(*name, key)) return true;
        if (!r.skip_value()) return false;
    }
    return false;
}

}  // namespace

BRELK_TOV_CODEC_NESTED(HostInstance, kHostSpec)
BRELK_TOV_CODEC_NESTED(StartingLease, kLeaseSpec)
BRELK_TOV_CODEC_NESTED(SessionRetention, kRetentionSpec)

const LocalJsonContext LocalJsonContext::Default{};

template <LocalJsonRecord T>
Result<std::optional<T>> LocalJsonContext::Read(std::string_view text) const {
    auto read = read_document<T>(text, kRules);
    // Only HostInstance pays for a second pass over the text, and only once decoding has produced
    // a record; an error or an empty optional is returned as it came.
    if constexpr (std::is_same_v<T, HostInstance>) {
        // The host always writes its executable; a record without the key is
        // someone else's file.
        if (read && *read && !has_member(text, "executable")) {
            return fail(ErrorKind::Parse, "missing required property `executable`");
        }
    }
    return read;
}

template <LocalJsonRecord T>
std::string LocalJsonContext::Write(const T& value) const {
    return write_document(value, kRules);
}

// A further record type needs its own Read and Write lines here, or callers in other source files
// fail to link.
template Result<std::optional<HostInstance>> LocalJsonContext::Read<HostInstance>(
    std::string_view) const;
template Result<std::optional<StartingLease>> LocalJsonContext::Read<StartingLease>(
    std::string_view) const;
template Result<std::optional<SessionRetention>> LocalJsonContext::Read<SessionRetention>(
    std::string_view) const;
template std::string LocalJsonContext::Write<HostInstance>(const HostInstance&) const;
template std::string LocalJsonContext::Write<StartingLease>(const StartingLease&) const;
template std::string LocalJsonContext::Write<SessionRetention>(const SessionRetention&) const;

}  // namespace brelk::desktop
