#pragma once

// The desktop's own JSON files and request bodies (window.json, open-<id>.json,
// test-autostart.json, bundle-cache.json, last-crash.json, analytics bodies):
// keys written in camelCase in declaration order, compact, null values written
// (but an event's absent name and profile left out), map keys as they are,
// dates with their offset; read with keys in any letter case, unknown keys
// skipped, numbers also from JSON strings. A value of the wrong kind (null for a
// flag, text for a number) makes the whole text unreadable.
//
//     const std::string body = DesktopWebJsonContext::Default.Write(ws);
//     auto ws = AtomicJsonFile::TryRead<WorkspaceTabs>(file, DesktopWebJsonContext::Default);

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "brelk/common/error.hpp"
#include "brelk/desktop/desktop_records.hpp"
#include "brelk/desktop/workspace_tabs.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::desktop {

template <class T, class... U>
inline constexpr bool kOneOf = (std::is_same_v<T, U> || ...);

// The types this context serves, and no other.
template <class T>
concept DesktopWebRecord =
    kOneOf<T, WorkspaceTabs, ProjectTabs, TabKey, WindowPlacement, Activation, TestRegistration,
           Manifest, SourceFile, DesktopCrashMarker, Envelope, EventPayload>;

class DesktopWebJsonContext {
  public:
    static const DesktopWebJsonContext Default;

    // The text as one record: none for `null`, or a Parse error naming the place.
    template <DesktopWebRecord T>
    Result<std::optional<T>> Read(std::string_view text) const;

    // The record as one compact JSON object.
    template <DesktopWebRecord T>
    std::string Write(const T& value) const;
};

#define BRELK_DESKTOP_WEB_RECORD(Type)                                             \
    bool read_json(tov::codec::Reader& r, Type& v);                                \
    void write_json(tov::codec::Writer& w, const Type& v);                         \
    extern template Result<std::optional<Type>> DesktopWebJsonContext::Read<Type>( \
        std::string_view) const;                                                   \
    extern template std::string DesktopWebJsonContext::Write<Type>(const Type&) const;

BRELK_DESKTOP_WEB_RECORD(WorkspaceTabs)
BRELK_DESKTOP_WEB_RECORD(ProjectTabs)
BRELK_DESKTOP_WEB_RECORD(TabKey)
BRELK_DESKTOP_WEB_RECORD(WindowPlacement)
BRELK_DESKTOP_WEB_RECORD(Activation)
BRELK_DESKTOP_WEB_RECORD(TestRegistration)
BRELK_DESKTOP_WEB_RECORD(Manifest)
BRELK_DESKTOP_WEB_RECORD(SourceFile)
BRELK_DESKTOP_WEB_RECORD(DesktopCrashMarker)
BRELK_DESKTOP_WEB_RECORD(Envelope)
BRELK_DESKTOP_WEB_RECORD(EventPayload)

#undef BRELK_DESKTOP_WEB_RECORD

}  // namespace brelk::desktop
