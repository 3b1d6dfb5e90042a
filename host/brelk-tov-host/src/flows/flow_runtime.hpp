#pragma once

// The node runtime of the host's flow runs: the bundle's tool folders first on a child's PATH,
// the agent's data folder and the provider keys for agent children, credential references
// answered from the provider connections, model usage recorded in usage.sqlite, and the commits
// a git node's change would leave behind counted by the Git service's reachability.
//
//     auto context = flow::make_runtime_context(flows::runtime_setup({
//         .tool_folders = {cli_dir, agent_dir}, .usage_folder = temp_dir,
//         .agent_data = launch.agent_data, .connections = connections, .usage = usage_db,
//         .blocking = &pool}));

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "brelk/tov_sessions/agent_launch.hpp"

namespace brelk::git {
class GitService;
}

namespace brelk::host::providers {
class Connections;
}  // namespace brelk::host::providers

namespace brelk::host::stores {
class UsageDb;
}  // namespace brelk::host::stores

namespace brelk::host::flows {

// What the host lends its flow runs. The connections and the usage store are held weakly:
// once they are gone a node finds no stored credential and records no usage.
struct FlowRuntimeLinks {
    std::vector<std::filesystem::path> tool_folders;    // put first on every child's PATH
    std::optional<std::filesystem::path> usage_folder;  // where agent children write usage logs
    std::optional<brelk::sessions::FolderVariable> agent_data;  // set for every agent child
    std::weak_ptr<providers::Connections> connections;
    std::weak_ptr<stores::UsageDb> usage;
    std::weak_ptr<brelk::git::GitService> git;  // gone: a git node's loss cannot be counted
    common::BlockingPool* blocking = nullptr;
};

// The runtime setup of the links. Stored keys are read only when a node asks for one.
flow::RuntimeSetup runtime_setup(const FlowRuntimeLinks& links);

// The commits a git node's change would leave that no branch, tag or remote ref reaches,
// counted in the change's folder; an error when the service is gone or git cannot count.
Result<std::uint32_t> lost_commits(const std::weak_ptr<brelk::git::GitService>& git,
                                   const flow::GitRefChange& change);

// A flow's usage event as usage.sqlite records it.
tov::UsageEvent usage_record(const flow::UsageEvent& event);

}  // namespace brelk::host::flows
