#pragma once

// Session configuration, beside the option parser of options.hpp: the per-session
// run options, their resolution into a SessionConfig (parent inheritance, fork,
// model connection, ChatGPT pre-check, read-only, effort, budgets, configured
// providers, command policy, usage routing), the session's model-choice control,
// the child-agent environment that every session hands to the brelk-code
// processes it starts, and the shared-board prompt section of ACP sessions.
//
//     auto options = options::RunOptions::make(workspace);
//     options.data_paths = paths.data;
//     auto config = co_await options::resolve_run_options(options, selection, effort, settings,
//                                                         context, cancel, /*signin_check=*/true);
//     if (!config) print(config.error().message);

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/code/data_folder.hpp"
#include "brelk/code/options.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/common/gate.hpp"
#include "brelk/contracts/policy.hpp"
#include "brelk/policy/evaluator.hpp"
#include "brelk/providers/accounts.hpp"
#include "brelk/providers/chat_client.hpp"
#include "brelk/providers/child_agent_env.hpp"
#include "brelk/providers/model_list.hpp"
#include "brelk/providers/prices.hpp"
#include "brelk/providers/provider.hpp"
#include "brelk/providers/proxy.hpp"
#include "brelk/providers/usage.hpp"
#include "brelk/session/session_files.hpp"
#include "brelk/session/skills.hpp"
#include "brelk/shell/sandbox.hpp"

namespace brelk::code::options {

using providers::EnvLookup;
using providers::ProviderError;

// --provider, --base-url, --model, --api-key-env and --allow-http.
using ConnectionSelection = providers::ConnectionOptions;

// The selection of the parsed options.
ConnectionSelection selection_of(const RunSettings& settings);

// The session that --fork starts from.
struct ForkSource {
    std::filesystem::path parent_session_dir;
    std::string parent_session_id;  // exactly 32 hexadecimal digits

    friend bool operator==(const ForkSource&, const ForkSource&) = default;
};

// What a parent session handed down through its BRELK_CODE_ variables.
using ParentAgentEnv = providers::provider::ChildAgentContext;

// The per-session options that the front end fills before resolution; make()
// gives the defaults. Shell commands run in Bash.
struct RunOptions {
    std::filesystem::path workspace;
    session::skills::SkillsConfig skills;
    std::vector<std::string> protected_policy_paths;
    std::vector<::brelk::policy::evaluator::ProtectedFolder> protected_folders;
    std::optional<ForkSource> fork_source;
    std::optional<std::string> cache_key;
    std::optional<std::string> turn_state;
    std::optional<std::string> extra_prompt_section;
    std::optional<std::string> configured_providers;
    std::optional<session::session_files::DataPaths> data_paths;
    std::optional<std::string> session_path_root;
    std::optional<contracts::policy::CommandPolicyConfig> policy;
    std::uint32_t depth = 0;
    bool parent_read_only = false;
    bool parent_low_integrity = false;
    bool trusted = true;
    bool history_editing = true;
    bool fork = false;
    bool fork_shares_parent_model = false;
    bool allow_parallel_reads = true;
    bool use_bash = true;
    std::optional<bool> archive;
    std::optional<bool> read_only;
    std::optional<AgentLogLevel> log_level;

    static RunOptions make(std::filesystem::path workspace);
};

using ModelListing = providers::model_list::ModelListing;

// Lists the models of a selection (uncached); an error for a bad selection or a
// cancelled token.
using ListModelsFn =
    std::function<boost::asio::awaitable<std::expected<ModelListing, ProviderError>>(
        ConnectionSelection selection, common::CancellationToken cancel)>;

// The session's listing cache: a listing is kept unless it says "unreachable".
class ListingCache {
  public:
    std::optional<ModelListing> get() const;
    void put(ModelListing listing);

  private:
    mutable std::mutex mutex_;
    std::optional<ModelListing> listing_;
};

// The session's model choice, shared by the session, the console and the ACP
// server: the effort levels of the current model (asked once, then kept) and the
// current reasoning effort (none means the provider's default).
class ModelControl {
  public:
    explicit ModelControl(providers::model_list::EffortLoader levels);

    // The effort levels, asked of the loader on first use (even an empty list is
    // kept); empty when the token fires while waiting.
    boost::asio::awaitable<std::vector<std::string>> cached_levels(
        common::CancellationToken cancel);

    // "default" (ASCII case ignored) clears the effort and gives true; a listed
    // level (case ignored) is stored in its listed spelling and gives true; an
    // unlisted one leaves the effort as it is and gives false.
    boost::asio::awaitable<bool> select_effort(std::string level, common::CancellationToken cancel);

    std::optional<std::string> effort() const;
    void set_effort(std::optional<std::string> effort);

  private:
    providers::model_list::EffortLoader loader_;
    providers::model_list::AllowedEffortsCache cache_;
    providers::model_list::EffortCell effort_;
};

// The session's model and budgets.
struct RunLimits {
    std::string provider_name;
    std::string model;
    std::optional<std::int32_t> max_turns;
    std::optional<std::int32_t> max_seconds;
    std::int32_t context_budget = 131072;
    std::shared_ptr<ModelControl> control;
};

// A running local model proxy; dropping the last copy of `keep_alive` stops it.
struct ProxyLease {
    std::string url;    // "http://127.0.0.1:<port>"
    std::string token;  // 64 lower-case hexadecimal digits
    std::shared_ptr<void> keep_alive;
};

// What starting a local model proxy needs.
struct ProxyStartRequest {
    boost::asio::any_io_executor executor;
    std::shared_ptr<const providers::ModelConnection> connection;
    ConnectionSelection selection;
    providers::proxy::UsageCallback usage;  // the usage of the children's requests
};

// Binds a proxy on 127.0.0.1 with a system-chosen port and a fresh token.
using StartProxyFn =
    std::function<std::expected<ProxyLease, ProviderError>(const ProxyStartRequest& request)>;

// The process-wide services that resolution uses (the front end builds one and
// shares it between sessions).
struct ResolveContext {
    session::session_files::DataPaths data_paths;
    EnvLookup env;
    std::shared_ptr<providers::HttpClient> http;  // model requests
    std::shared_ptr<providers::ChatGptAccounts> accounts;
    std::shared_ptr<providers::RequestAuthorizer> chatgpt_authorizer;
    std::shared_ptr<providers::prices::PriceList> prices;  // none: costs are not estimated
    ListModelsFn list_models;
    StartProxyFn start_proxy;
    std::optional<std::filesystem::path> program;  // the running executable
};

// The context of this process: its data paths and environment, a model-request
// HTTP client without a total limit, the ChatGPT account service over the
// `chatgpt` folder (with a 30-second client) and its request authorizer, the
// shared price list, the model listing, the local proxy start and the running
// executable.
std::shared_ptr<ResolveContext> process_resolve_context(const AgentPaths& paths,
                                                        EnvLookup env = providers::process_env());

// The values handed to child brelk-code processes, and the local proxy that
// serves them (absent when the session works through its parent's proxy).
struct ChildAgentEnv {
    providers::provider::ChildAgentContext context;
    std::shared_ptr<void> proxy_handle;
};

// What session start hands to the ChildEnvProvider.
struct ChildEnvRequest {
    std::filesystem::path session_dir;
    bool read_only = false;
    bool low_integrity = false;
    std::optional<std::string> cache_key;
    providers::provider::ParallelReadsReader parallel_reads_source;
    providers::provider::TextReader turn_state_source;
    providers::proxy::UsageCallback usage;
};

using ChildEnvProvider =
    std::function<boost::asio::awaitable<std::expected<ChildAgentEnv, ProviderError>>(
        ChildEnvRequest request)>;

// The resolved configuration of one session.
struct SessionConfig {
    RunOptions options;
    RunLimits limits;
    std::optional<std::string> key_variable;
    std::optional<std::string> parent_scratch;  // BRELK_SCRATCH of a child process
    bool resolved = true;
    std::shared_ptr<const providers::ModelConnection> connection;
    std::shared_ptr<providers::ModelClient> model;
    std::string provider_label;
    ChildEnvProvider child_env;
    std::shared_ptr<providers::usage::UsageSink> usage_sink;  // none when nothing takes usage
};

// Resolves the session's configuration; every refusal is a ProviderError with
// the text to show. signin_check asks for the ChatGPT-plan pre-check.
boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> resolve_run_options(
    RunOptions options, ConnectionSelection selection, std::optional<std::string> effort_override,
    std::shared_ptr<const RunSettings> settings, std::shared_ptr<const ResolveContext> context,
    common::CancellationToken cancel, bool signin_check);

// The console's opening of a further session: resolution of a copy of the
// options with the given selection, no effort override and the ChatGPT pre-check.
boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> open_session(
    RunOptions options, ConnectionSelection selection, std::shared_ptr<const RunSettings> settings,
    std::shared_ptr<const ResolveContext> context, common::CancellationToken cancel);

// What an ACP session/new request brings.
struct AcpSessionRequest {
    std::filesystem::path cwd;
    session::skills::SkillsConfig skills;
    std::optional<contracts::policy::CommandPolicyConfig> policy;
    bool trusted = true;
};

// An ACP session: the request's options with the process's data paths and the
// shared-board section, resolved with the process's own selection and effort and
// the ChatGPT pre-check.
boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> acp_session(
    AcpSessionRequest request, std::shared_ptr<const RunSettings> settings,
    std::shared_ptr<const ResolveContext> context, common::CancellationToken cancel);

// The session's listing: the cached one unless it said "unreachable", else a
// fresh one (kept unless "unreachable").
boost::asio::awaitable<std::expected<ModelListing, ProviderError>> shared_listing(
    std::shared_ptr<ListingCache> cache, ConnectionSelection selection, ListModelsFn list_models,
    common::CancellationToken cancel);

// The effort levels of the session's model, possibly empty; never fails.
boost::asio::awaitable<std::vector<std::string>> effort_levels(
    std::shared_ptr<const providers::ModelConnection> connection,
    std::shared_ptr<ListingCache> cache, ConnectionSelection selection, ListModelsFn list_models,
    common::CancellationToken cancel);

// ------------------------------------------------------------ command policy

// The parent's policy from its Base64 text; nothing when any step fails.
std::optional<contracts::policy::CommandPolicyConfig> decode_parent_policy(std::string_view base64);

// Base64 of the policy document in its file form.
std::optional<std::string> encode_policy(const contracts::policy::CommandPolicyConfig& policy);

// The effective policy: the front end's own merged under the parent's, else the
// --policy file, the agent policy file or the built-in rules (or none with
// --no-policy) merged under the parent's. The error is the text to show.
std::expected<contracts::policy::CommandPolicyConfig, std::string> effective_policy(
    std::optional<contracts::policy::CommandPolicyConfig> front_end_policy,
    const RunSettings& settings, const std::optional<std::filesystem::path>& agent_policy_file,
    const std::optional<contracts::policy::CommandPolicyConfig>& parent_policy);

// Takes the variables that an enabled policy hides from commands out of this process's own
// environment too, so that no program the agent starts itself inherits them. The proxy
// variables stay: the model connection may need them.
void withdraw_hidden_variables(const contracts::policy::CommandPolicyConfig& config);

// The policy files that shell commands must not change: --policy, the agent
// policy file, and command-policy.json and project-policies.json of
// BRELK_TOV_STATE_DIR, each as an absolute path.
std::vector<std::string> protected_policy_paths(
    const RunSettings& settings, const std::optional<std::filesystem::path>& agent_policy_file,
    const EnvLookup& env);

// The folders commands may not read or write: BRELK_TOV_STATE_DIR (the host's
// data folder, with its tokens and secrets) except its agent-data folder.
std::vector<::brelk::policy::evaluator::ProtectedFolder> protected_folders(const EnvLookup& env);

// -------------------------------------------------------- child environment

// What prepare_child_env captures from the resolution.
struct ChildEnvBasis {
    std::shared_ptr<const providers::ModelConnection> connection;
    ConnectionSelection selection;
    RunLimits limits;
    std::optional<ParentAgentEnv> inherited;  // only when the session works through it
    std::optional<std::string> configured_providers;
    std::optional<contracts::policy::CommandPolicyConfig> policy;
    std::shared_ptr<const ResolveContext> context;
};

// Prepares the values for the session's children; starts the local model proxy
// (on the executor) unless the session works through its parent's.
std::expected<ChildAgentEnv, ProviderError> prepare_child_env(
    const ChildEnvBasis& basis, const ChildEnvRequest& request,
    const boost::asio::any_io_executor& executor);

// The shell runner's environment extender: writes the children's variables into
// the environment of every command.
std::function<void(shell::EnvMap&)> child_env_closure(std::shared_ptr<const ChildAgentEnv> env);

// The folder of the running program for children's PATH; none for a "dotnet"
// host or a path without a usable name or folder.
std::optional<std::string> program_dir(const std::optional<std::filesystem::path>& program);

// ----------------------------------------------------------- board section

// The prompt section of ACP sessions inside the desktop environment.
extern const std::string_view kSharedBoardSection;

// The section when BRELK_TOV_PROJECT and BRELK_TOV_STATE_DIR are both set and not
// blank, else none.
std::optional<std::string> shared_board_section(const EnvLookup& env);

// The RunOptions of an ACP session/new request: its folder, the process's data
// paths, its skill configuration, policy and trust, and the board section.
RunOptions acp_session_options(std::filesystem::path cwd,
                               session::session_files::DataPaths data_paths,
                               session::skills::SkillsConfig skills,
                               std::optional<contracts::policy::CommandPolicyConfig> policy,
                               bool trusted, const EnvLookup& env);

}  // namespace brelk::code::options
