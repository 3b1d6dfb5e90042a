#pragma once

// What the host hands the node runtime: process settings, the shared HTTP client, the
// credential sources, the model service addresses and the count of the commits a git node's
// change would leave behind. Filled once per flow runtime.
//
//     auto context = flow::make_runtime_context({.process = settings, .credentials = stores,
//                                                .blocking = &pool});
//     auto runner = flow::executor::node_runner(context, base_directory);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::providers {
class HttpClient;
}

namespace brelk::common {
class BlockingPool;
}

namespace brelk::flow {

// Variables by name, in byte order of the names.
using EnvironmentMap = std::map<std::string, std::string, std::less<>>;

// One metered model call of a flow node or of an agent program a node started.
struct UsageEvent {
    std::chrono::system_clock::time_point timestamp;
    std::string project_path;  // the node's working folder, or empty
    std::optional<std::string> session;
    std::string source;  // "flow" or "subagent"
    std::string provider;
    std::string model;
    std::optional<std::string> effort;
    std::int32_t turn = 1;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t elapsed_ms = 0;
    std::optional<double> cost;
    bool tokens_complete = false;

    friend bool operator==(const UsageEvent&, const UsageEvent&) = default;
};

// Takes one usage event (the host's usage store records it).
using UsageSink = std::function<void(const UsageEvent&)>;

// The host's settings of the child processes of flow nodes; read-only here.
struct ProcessSettings {
    // Put in front of the child's PATH, in this order.
    std::vector<std::string> extra_executable_folders;
    // Where agent usage logs are created.
    std::optional<std::string> usage_folder;
    // Set for every brelk-code child.
    std::optional<std::pair<std::string, std::string>> agent_environment;
    // More variables for brelk-code children (those the child would inherit win).
    std::function<EnvironmentMap()> agent_environment_provider;
    UsageSink usage_sink;
};

// A credential store asked by name: a secret, nothing, or an error.
using CredentialSource = std::function<Result<std::optional<std::string>>(std::string_view name)>;

// The run's credential source and an optional second one, asked in that order.
struct CredentialSources {
    CredentialSource primary;
    CredentialSource secondary;
};

// Default base addresses of the model services.
struct ModelServiceUrls {
    std::string openai = "https://api.openai.com/v1";
    std::string anthropic = "https://api.anthropic.com/v1";
    std::string ollama = "http://127.0.0.1:11434";
};

// A change a git node is about to make to the refs of the repository it runs in, told as
// its command line would make it.
struct GitRefChange {
    std::string folder;                           // where git runs
    std::optional<std::string> removed_worktree;  // a linked worktree that goes; its branch stays
    bool head_moves = false;  // HEAD leaves its commit (a checkout); the branch it is on stays
    std::vector<std::string> dropped_refs;    // full names deleted or overwritten
    std::vector<std::string> kept_revisions;  // what holds commits after the change

    friend bool operator==(const GitRefChange&, const GitRefChange&) = default;
};

// How many commits the change would leave that no branch, tag or remote ref reaches; an
// error when they could not be counted, never 0. Blocking.
using LostCommitCount = std::function<Result<std::uint32_t>(const GitRefChange& change)>;

// Held by every node run.
struct FlowRuntimeContext {
    std::shared_ptr<const ProcessSettings> process_settings = std::make_shared<ProcessSettings>();
    std::shared_ptr<providers::HttpClient> http_client;
    CredentialSources credentials;
    ModelServiceUrls model_urls;
    // File work and scope teardowns of the nodes; null: they run on the calling thread.
    common::BlockingPool* blocking = nullptr;  // outlives every run
    // Asked before a git node removes a worktree or deletes or moves a ref; none: such a node
    // fails, as nothing can tell what it would lose.
    LostCommitCount lost_commits;
};

// What the starter of a flow runtime supplies; the rest is the runtime's own.
struct RuntimeSetup {
    ProcessSettings process;
    CredentialSources credentials;
    common::BlockingPool* blocking = nullptr;  // outlives every run
    LostCommitCount lost_commits;
};

// The runtime context of the setup with its shared HTTP client (the usual proxy variables
// apply; the HTTP library is loaded by the first request, not before).
std::shared_ptr<const FlowRuntimeContext> make_runtime_context(RuntimeSetup setup);

}  // namespace brelk::flow
