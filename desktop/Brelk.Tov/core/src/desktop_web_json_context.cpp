/*
 * Turns the desktop's records into JSON text and back. Each record has a table pairing its members
 * with JSON keys, a spec joining that table to a type name, and a macro line tying the spec to the
 * type; ProjectTabsMap has hand-written functions instead, because its keys are data and not fixed
 * names. Read and Write hand the whole document to read_document and write_document, which reach
 * nested records through the same codec functions. The two templates have their bodies here, so
 * the list of instantiations at the end decides which types other sources can use.
 */
#include "brelk/desktop/desktop_web_json_context.hpp"

#include "brelk/desktop/json_document.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::desktop {

namespace codec = tov::codec;

namespace {

// Shared by Read and Write, so that text is written and read back under the same rules.
constexpr codec::Rules kRules = codec::Rules::desktop_commands();

}  // namespace

// Projects by folder: an object whose members keep their order; a key given twice
// keeps its first place and its last value; `null` is no project at all.
bool read_json(codec::Reader& r, ProjectTabsMap& v) {
    // Cleared first, so nothing from an earlier value of v survives a `null` or a failed read.
    // After a failure v can still hold the projects read before the bad one.
    v = ProjectTabsMap();
    if (r.take_null()) return true;
    if (!r.begin_object("a map")) return false;
    while (auto key = r.next_key()) {
        std::string name(*key);
        // Taken before the nested read, which meets keys of its own, such as "items", on the same
        // reader. The failure path needs the position of this outer key.
        const std::size_t key_offset = r.key_start();
        // Fresh for each key, so a repeated project replaces the earlier tabs whole; the two lists
        // of items are not merged.
        ProjectTabs tabs;
        if (!read_json(r, tabs)) {
            r.note_key_at(key_offset);
            return false;
        }
        v.insert_or_assign(std::move(name), std::move(tabs));
    }
    // The loop ends as soon as next_key gives no key, so this check is what tells a finished
    // object from a broken one.
    return !r.failed();
}

// Follows the stored order, so projects keep their places across a read and a write. An empty map
// comes out as an empty object, not as `null`. Names are project folders and may hold backslashes
// or quotes, hence the escaping key call.
void write_json(codec::Writer& w, const ProjectTabsMap& v) {
    w.begin_object();
    for (const auto& [name, tabs] : v) {
        w.escaped_key(name);
        write_json(w, tabs);
    }
    w.end_object();
}

namespace {

// The string is the key in the JSON and doesn't depend on the member's name. A member can be
// renamed freely, but a changed string no longer matches text that was written before.
constexpr codec::Field kTabKeyFields[] = {
    codec::field<&TabKey::Kind>("kind"),
    codec::field<&TabKey::Id>("id"),
};
constexpr codec::RecordSpec kTabKeySpec{"TabKey", kTabKeyFields};

// GitWorktree alone carries the omit rule here; `items` and `selected` are listed without it.
constexpr codec::Field kProjectTabsFields[] = {
    codec::field<&ProjectTabs::Items>("items"),
    codec::field<&ProjectTabs::Selected>("selected"),
    codec::field<&ProjectTabs::GitWorktree>("gitWorktree", codec::desktop_omit_when_empty),
};
constexpr codec::RecordSpec kProjectTabsSpec{"ProjectTabs", kProjectTabsFields};

constexpr codec::Field kPlacementFields[] = {
    codec::field<&WindowPlacement::X>("x"),
    codec::field<&WindowPlacement::Y>("y"),
    codec::field<&WindowPlacement::Width>("width"),
    codec::field<&WindowPlacement::Height>("height"),
    codec::field<&WindowPlacement::Maximized>("maximized"),
};
constexpr codec::RecordSpec kPlacementSpec{"WindowPlacement", kPlacementFields};

// The record that WorkspaceStore keeps in window.json. A member added to WorkspaceTabs is saved
// only once it has a line here. `projects` goes through the hand-written map functions above.
constexpr codec::Field kWorkspaceFields[] = {
    codec::field<&WorkspaceTabs::Project>("project"),
    codec::field<&WorkspaceTabs::Projects>("projects"),
    codec::field<&WorkspaceTabs::SessionsExpanded>("sessionsExpanded"),
    codec::field<&WorkspaceTabs::RoutinesExpanded>("routinesExpanded"),
    codec::field<&WorkspaceTabs::HooksExpanded>("hooksExpanded"),
    codec::field<&WorkspaceTabs::FlowsExpanded>("flowsExpanded"),
    codec::field<&WorkspaceTabs::Language>("language"),
    codec::field<&WorkspaceTabs::Autostart>("autostart"),
    codec::field<&WorkspaceTabs::StopOnExit>("stopOnExit"),
    codec::field<&WorkspaceTabs::SkipArchiveConfirmation>("skipArchiveConfirmation"),
    codec::field<&WorkspaceTabs::Placement>("placement"),
};
constexpr codec::RecordSpec kWorkspaceSpec{"WorkspaceTabs", kWorkspaceFields};

constexpr codec::Field kActivationFields[] = {
    codec::field<&Activation::Project>("project"),
};
constexpr codec::RecordSpec kActivationSpec{"Activation", kActivationFields};

constexpr codec::Field kTestRegistrationFields[] = {
    codec::field<&TestRegistration::Enabled>("enabled"),
    codec::field<&TestRegistration::Exe>("exe"),
};
constexpr codec::RecordSpec kTestRegistrationSpec{"TestRegistration", kTestRegistrationFields};

constexpr codec::Field kSourceFileFields[] = {
    codec::field<&SourceFile::Name>("name"),
    codec::field<&SourceFile::Size>("size"),
    codec::field<&SourceFile::Modified>("modified"),
};
constexpr codec::RecordSpec kSourceFileSpec{"SourceFile", kSourceFileFields};

constexpr codec::Field kManifestFields[] = {
    codec::field<&Manifest::Source>("source"),
    codec::field<&Manifest::Version>("version"),
    codec::field<&Manifest::Files>("files"),
};
constexpr codec::RecordSpec kManifestSpec{"Manifest", kManifestFields};

// Written to last-crash.json by one run and read by a later one, so a changed key also affects
// markers already on disk.
constexpr codec::Field kCrashMarkerFields[] = {
    codec::field<&DesktopCrashMarker::Source>("source"),
    codec::field<&DesktopCrashMarker::Category>("category"),
    codec::field<&DesktopCrashMarker::ExceptionType>("exceptionType"),
    codec::field<&DesktopCrashMarker::AppVersion>("appVersion"),
    codec::field<&DesktopCrashMarker::TimestampUtc>("timestampUtc"),
};
constexpr codec::RecordSpec kCrashMarkerSpec{"DesktopCrashMarker", kCrashMarkerFields};

constexpr codec::Field kEventPayloadFields[] = {
    codec::field<&EventPayload::Name>("name", codec::desktop_omit_when_empty),
    codec::field<&EventPayload::ProfileId>("profileId", codec::desktop_omit_when_empty),
    codec::field<&EventPayload::Properties>("properties"),
};
constexpr codec::RecordSpec kEventPayloadSpec{"EventPayload", kEventPayloadFields};

constexpr codec::Field kEnvelopeFields[] = {
    codec::field<&Envelope::Type>("type"),
    codec::field<&Envelope::Payload>("payload"),
};
constexpr codec::RecordSpec kEnvelopeSpec{"Envelope", kEnvelopeFields};

}  // namespace

// These lines come after the specs they name and outside the unnamed namespace, because the record
// types belong to brelk::desktop itself.
BRELK_TOV_CODEC_NESTED(TabKey, kTabKeySpec)
BRELK_TOV_CODEC_NESTED(ProjectTabs, kProjectTabsSpec)
BRELK_TOV_CODEC_NESTED(WindowPlacement, kPlacementSpec)
BRELK_TOV_CODEC_NESTED(WorkspaceTabs, kWorkspaceSpec)
BRELK_TOV_CODEC_NESTED(Activation, kActivationSpec)
BRELK_TOV_CODEC_NESTED(TestRegistration, kTestRegistrationSpec)
BRELK_TOV_CODEC_NESTED(SourceFile, kSourceFileSpec)
BRELK_TOV_CODEC_NESTED(Manifest, kManifestSpec)
BRELK_TOV_CODEC_NESTED(DesktopCrashMarker, kCrashMarkerSpec)
BRELK_TOV_CODEC_NESTED(EventPayload, kEventPayloadSpec)
BRELK_TOV_CODEC_NESTED(Envelope, kEnvelopeSpec)

const DesktopWebJsonContext DesktopWebJsonContext::Default{};

// The return type keeps three outcomes apart: an error, a success without a value and a success
// with one. A caller has to check both layers before using the record.
template <DesktopWebRecord T>
Result<std::optional<T>> DesktopWebJsonContext::Read(std::string_view text) const {
    return read_document<T>(text, kRules);
}

template <DesktopWebRecord T>
std::string DesktopWebJsonContext::Write(const T& value) const {
    return write_document(value, kRules);
}

// Other sources see only the declarations of Read and Write, so the linker needs each version
// generated here. A type without a line below can compile at its call and then fail to link.
#define BRELK_DESKTOP_WEB_INSTANTIATE(Type)                                                  \
    template Result<std::optional<Type>> DesktopWebJsonContext::Read<Type>(std::string_view) \
        const;                                                                               \
    template std::string DesktopWebJsonContext::Write<Type>(const Type&) const;

// A new record needs a line here besides its table, spec and codec line. ProjectTabsMap has none,
// since it travels inside WorkspaceTabs and not as a document of its own.
BRELK_DESKTOP_WEB_INSTANTIATE(WorkspaceTabs)
BRELK_DESKTOP_WEB_INSTANTIATE(ProjectTabs)
BRELK_DESKTOP_WEB_INSTANTIATE(TabKey)
BRELK_DESKTOP_WEB_INSTANTIATE(WindowPlacement)
BRELK_DESKTOP_WEB_INSTANTIATE(Activation)
BRELK_DESKTOP_WEB_INSTANTIATE(TestRegistration)
BRELK_DESKTOP_WEB_INSTANTIATE(Manifest)
BRELK_DESKTOP_WEB_INSTANTIATE(SourceFile)
BRELK_DESKTOP_WEB_INSTANTIATE(DesktopCrashMarker)
BRELK_DESKTOP_WEB_INSTANTIATE(Envelope)
BRELK_DESKTOP_WEB_INSTANTIATE(EventPayload)

}  // namespace brelk::desktop
