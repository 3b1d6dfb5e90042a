#pragma once

// Where a project snapshot reads what the session hub does not keep itself: the
// provider connections, the routine and hook store, the board and peer-message
// revisions, the trust of the folder, the Git summaries and the terminals. The hub's
// start installs them once; a link left empty leaves its fields at their defaults.
//
//     hub->set_view_sources({.connections = connections, .automation = automation_db, ...});
//     auto line = sessions::build_project_view(*hub, "/p", last_providers_revision);

#include <memory>

namespace brelk::git {
class GitService;
}
namespace brelk::terminal {
class TerminalHub;
}

namespace brelk::host::stores {
class AutomationDb;
class BoardDb;
class PeerDb;
class TrustStore;
}  // namespace brelk::host::stores

namespace brelk::host::providers {
class Connections;
}  // namespace brelk::host::providers

namespace brelk::host::sessions {

struct ProjectViewSources {
    std::shared_ptr<providers::Connections> connections;
    std::shared_ptr<stores::AutomationDb> automation;
    std::shared_ptr<stores::BoardDb> board;
    std::shared_ptr<stores::PeerDb> peers;
    std::shared_ptr<stores::TrustStore> trust;
    std::shared_ptr<brelk::git::GitService> git;
    std::shared_ptr<terminal::TerminalHub> terminals;
};

}  // namespace brelk::host::sessions
