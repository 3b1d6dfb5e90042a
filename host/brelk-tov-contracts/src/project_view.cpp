// Field tables of the project snapshot and of the host's diagnostic records.
#include "brelk/tov_contracts/project_view.hpp"

#include <algorithm>

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;

// An exception is represented by its type alone; the table has no key for a message text.
constexpr codec::Field kHostDiagnosticEvent[] = {
    field<&HostDiagnosticEvent::id>("id"),
    field<&HostDiagnosticEvent::source>("source"),
    field<&HostDiagnosticEvent::category>("category"),
    field<&HostDiagnosticEvent::operation>("operation"),
    field<&HostDiagnosticEvent::exception_type>("exceptionType"),
};
constexpr codec::RecordSpec kHostDiagnosticEventSpec{"HostDiagnosticEvent", kHostDiagnosticEvent};

using V = ProjectView;
// The desktop takes a snapshot without the key as trusted: only the host's
// own "false" shows the trust banner.
void desktop_defaults(ProjectView& v) { v.project_trusted = true; }
// Usage, board and messages appear here only as revisions, without their content, while git comes
// with both its revision and its data.
constexpr codec::Field kProjectView[] = {
    field<&V::revision>("revision"),
    field<&V::sessions>("sessions"),
    field<&V::waiting>("waiting"),
    field<&V::running>("running"),
    field<&V::asking>("asking"),
    field<&V::providers>("providers"),
    field<&V::project>("project"),
    field<&V::project_trusted>("projectTrusted"),
    field<&V::host_version>("hostVersion"),
    field<&V::agent_version>("agentVersion"),
    field<&V::diagnostics>("diagnostics"),
    field<&V::active_rounds>("activeRounds"),
    field<&V::flows>("flows"),
    field<&V::triggers>("triggers"),
    field<&V::hooks>("hooks"),
    field<&V::automation_paused>("automationPaused"),
    field<&V::usage_revision>("usageRevision"),
    field<&V::board_revision>("boardRevision"),
    field<&V::messages_revision>("messagesRevision"),
    field<&V::git_revision>("gitRevision"),
    field<&V::git>("git"),
    field<&V::git_commit_drafts>("gitCommitDrafts"),
    field<&V::terminals>("terminals"),
};
constexpr codec::RecordSpec kProjectViewSpec{"ProjectView", kProjectView,
                                             codec::defaults<ProjectView, &desktop_defaults>};
// Adding or dropping a row stops the build until this count is changed too. It does not notice a
// new member of ProjectView that was left out of the table.
static_assert(std::size(kProjectView) == 23);

}  // namespace

// Defaulting these outside the class makes them user-provided, so the member-wise code is
// generated in this translation unit.
ProjectView::ProjectView() = default;
ProjectView::ProjectView(const ProjectView&) = default;
ProjectView::ProjectView(ProjectView&&) noexcept = default;
ProjectView& ProjectView::operator=(const ProjectView&) = default;
ProjectView& ProjectView::operator=(ProjectView&&) noexcept = default;
ProjectView::~ProjectView() = default;
// Compares member by member, revisions included, so two snapshots with equal content but different
// revisions are unequal.
bool operator==(const ProjectView&, const ProjectView&) = default;

BRELK_TOV_CODEC_RECORD(HostDiagnosticEvent, kHostDiagnosticEventSpec)
BRELK_TOV_CODEC_RECORD(ProjectView, kProjectViewSpec)

void ProjectView::order_waiting(std::vector<Attention>& items) {
    // Moves permission and flow_paused items to the front in place. It must be the stable variant,
    // which keeps the incoming order inside both groups: x, permission, y, flow_paused becomes
    // permission, flow_paused, x, y.
    std::ranges::stable_partition(items, [](const Attention& a) {
        return a.reason == "permission" || a.reason == "flow_paused";
    });
}

}  // namespace brelk::tov
