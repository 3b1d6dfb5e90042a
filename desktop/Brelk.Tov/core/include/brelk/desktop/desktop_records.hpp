#pragma once

// The desktop's own small records besides window.json: the activation request a
// second start leaves for the running desktop, the stand-in autostart entry of
// the isolated layout, the bundle cache, the crash marker and the analytics
// request body. Read and written through DesktopWebJsonContext.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

// open-<id>.json: the project a second start hands to the running desktop.
struct Activation {
    std::optional<std::string> Project;

    friend bool operator==(const Activation&, const Activation&) = default;
};

// test-autostart.json: the autostart entry of the isolated layout.
struct TestRegistration {
    bool Enabled = false;
    std::string Exe;

    friend bool operator==(const TestRegistration&, const TestRegistration&) = default;
};

// One file of a staged bundle.
struct SourceFile {
    std::string Name;
    std::int64_t Size = 0;
    std::int64_t Modified = 0;

    friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

// bundle-cache.json: what was staged from where.
struct Manifest {
    std::string Source;
    std::string Version;
    std::vector<SourceFile> Files;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// last-crash.json: a crash that the next start reports once.
struct DesktopCrashMarker {
    std::string Source;         // "UnhandledException" or "DesktopStartup"
    std::string Category;       // "timeout", "access_denied", "invalid_data", "io", ...
    std::string ExceptionType;  // the failure's short type name, "Unknown" without one
    std::string AppVersion;
    tov::codec::UtcTime TimestampUtc{};

    friend bool operator==(const DesktopCrashMarker&, const DesktopCrashMarker&) = default;
};

// The event of an analytics request.
struct EventPayload {
    std::optional<std::string> Name;       // left out of the JSON when none
    std::optional<std::string> ProfileId;  // left out of the JSON when none
    tov::codec::TextMap Properties;

    friend bool operator==(const EventPayload&, const EventPayload&) = default;
};

// An analytics request body.
struct Envelope {
    std::string Type;
    EventPayload Payload;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace brelk::desktop
