#pragma once

// The records the desktop shares through small files with the host or with other
// desktops: host.json (written by the host), starting.json (by desktops starting
// a host) and retention.json (by the desktop, for the host). Keys are written in
// camelCase in the order below and read in any letter case; numbers may also come
// as JSON strings; unknown keys are skipped.
//
//     auto host = AtomicJsonFile::TryRead<HostInstance>(data / "host.json",
//     LocalJsonContext::Default); if (host && !host->draining && host->executable) ...

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

// host.json. A file without the key "executable" is no host record at all.
struct HostInstance {
    std::int32_t pid = 0;
    std::int64_t started = 0;  // process start, ms since 1970-01-01 UTC
    std::optional<std::string> address;
    std::optional<std::string> token;  // the local API's bearer token: never log it
    std::optional<std::string> executable;
    bool draining = false;
    bool starting = false;

    friend bool operator==(const HostInstance&, const HostInstance&) = default;
};

// starting.json: the desktop that is starting a host.
struct StartingLease {
    std::int32_t pid = 0;
    std::int64_t startedAtUnixMs = 0;  // 0 when unknown

    friend bool operator==(const StartingLease&, const StartingLease&) = default;
};

// retention.json: how many days after its last activity the host keeps a
// session's local history.
struct SessionRetention {
    std::int32_t days = 0;

    // 0, 7, 30, 90 and 365, in this order.
    static constexpr std::int32_t kAllowed[] = {0, 7, 30, 90, 365};
    static bool IsAllowed(std::int32_t days) noexcept;

    // <root>/retention.json: 90 days when the file is missing; 0 when it cannot be
    // read, does not parse or holds a value not allowed.
    static SessionRetention Load(const std::filesystem::path& root);
    // Replaces <root>/retention.json. Errors: Input "Specified argument was out of
    // the range of valid values. (Parameter 'Days')" for a value not allowed; the
    // writer's Io error.
    static Status Save(const std::filesystem::path& root, const SessionRetention& retention);

    friend bool operator==(const SessionRetention&, const SessionRetention&) = default;
};

bool read_json(tov::codec::Reader& r, HostInstance& v);
void write_json(tov::codec::Writer& w, const HostInstance& v);
bool read_json(tov::codec::Reader& r, StartingLease& v);
void write_json(tov::codec::Writer& w, const StartingLease& v);
bool read_json(tov::codec::Reader& r, SessionRetention& v);
void write_json(tov::codec::Writer& w, const SessionRetention& v);

template <class T>
concept LocalJsonRecord = std::is_same_v<T, HostInstance> || std::is_same_v<T, StartingLease> ||
    std::is_same_v<T, SessionRetention>;

class LocalJsonContext {
  public:
    static const LocalJsonContext Default;

    // The text as one record: none for `null`, or a Parse error.
    template <LocalJsonRecord T>
    Result<std::optional<T>> Read(std::string_view text) const;

    // The record as one compact JSON object.
    template <LocalJsonRecord T>
    std::string Write(const T& value) const;
};

extern template Result<std::optional<HostInstance>> LocalJsonContext::Read<HostInstance>(
    std::string_view) const;
extern template Result<std::optional<StartingLease>> LocalJsonContext::Read<StartingLease>(
    std::string_view) const;
extern template Result<std::optional<SessionRetention>> LocalJsonContext::Read<SessionRetention>(
    std::string_view) const;
extern template std::string LocalJsonContext::Write<HostInstance>(const HostInstance&) const;
extern template std::string LocalJsonContext::Write<StartingLease>(const StartingLease&) const;
extern template std::string LocalJsonContext::Write<SessionRetention>(
    const SessionRetention&) const;

}  // namespace brelk::desktop
