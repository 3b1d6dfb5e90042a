#pragma once

// The snapshot of one project as the desktop sees it: each line of the event
// stream and the `view` of a command reply. The session hub fills it; every
// key is always written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/codec.hpp"
#include "brelk/tov_contracts/git_records.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::tov {

// One failure that the host recorded.
struct HostDiagnosticEvent {
    std::int64_t id = 0;  // increasing
    std::string source;   // "HostStartup", "HostFailure" or "HostStorageRecovery"
    std::string
        category;  // "timeout", "access_denied", "sqlite", "invalid_data", "io", "unexpected"
    std::optional<std::string> operation;
    std::string exception_type;  // "HostError" for the records the host makes

    void serialize(std::string& out) const;
    static Result<HostDiagnosticEvent> deserialize(std::string_view json);
    friend bool operator==(const HostDiagnosticEvent&, const HostDiagnosticEvent&) = default;
};

struct ProjectView {
    std::int64_t revision = 0;  // the hub's one change counter for the whole host
    std::vector<SessionView> sessions;
    std::vector<Attention> waiting;  // ordered by order_waiting
    std::int32_t running = 0;
    std::int32_t asking = 0;
    // None on an event-stream line when the connections did not change since
    // the last line that carried them.
    std::optional<ProviderState> providers;
    std::string project;
    bool project_trusted = false;
    std::optional<std::string> host_version;
    std::optional<std::string> agent_version;
    std::vector<HostDiagnosticEvent> diagnostics;  // at most 64, oldest first
    std::vector<std::string> active_rounds;
    std::vector<FlowRunView> flows;
    std::vector<FlowTriggerView> triggers;
    std::vector<SessionHookView> hooks;
    bool automation_paused = false;
    std::int64_t usage_revision = 0;
    std::int64_t board_revision = 0;
    std::int64_t messages_revision = 0;
    std::int64_t git_revision = 0;
    std::optional<GitProjectSummary> git;  // none when the hub has no summary
    std::vector<GitCommitDraft> git_commit_drafts;
    std::vector<TerminalSessionInfo> terminals;

    // Made, copied, moved, compared and destroyed in project_view.cpp, as the reply that carries
    // it is: inline, every view model that keeps one would compile them again.
    ProjectView();
    ProjectView(const ProjectView&);
    ProjectView(ProjectView&&) noexcept;
    ProjectView& operator=(const ProjectView&);
    ProjectView& operator=(ProjectView&&) noexcept;
    ~ProjectView();

    // Items with reason "permission" or "flow_paused" first, each group in
    // its given order.
    static void order_waiting(std::vector<Attention>& items);

    void serialize(std::string& out) const;
    static Result<ProjectView> deserialize(std::string_view json);
    friend bool operator==(const ProjectView&, const ProjectView&);
};

bool read_json(codec::Reader& r, HostDiagnosticEvent& v);
void write_json(codec::Writer& w, const HostDiagnosticEvent& v);
bool read_json(codec::Reader& r, ProjectView& v);
void write_json(codec::Writer& w, const ProjectView& v);

}  // namespace brelk::tov
