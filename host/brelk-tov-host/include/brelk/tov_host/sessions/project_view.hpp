#pragma once

// Where a project snapshot reads what the session hub does not keep itself: the
// provider connections, the routine and hook store, the board and peer-message
// revisions, the trust of the folder, the Git summaries and the terminals. The hub's
// start installs them once; a link left empty leaves its fields at their defaults.
//
//     hub->set_view_sources({.connections = connections, .automation = automation_db, ...});
//     auto line = session_hub::build_project_view(*hub, "/p", last_providers_revision);

#include <memory>

namespace brelk::git {
class GitService;
}
namespace brelk::terminal {
class TerminalHub;
}

namespace brelk::host {

class AutomationDb;
class BoardDb;
class Connections;
class PeerDb;
namespace stores {
class TrustStore;
}

struct ProjectViewSources {
    std::shared_ptr<Connections> connections;
    std::shared_ptr<AutomationDb> automation;
    std::shared_ptr<BoardDb> board;
    std::shared_ptr<PeerDb> peers;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<git::GitService> git;
    std::shared_ptr<terminal::TerminalHub> terminals;
};

}  // namespace brelk::host
