/*
 * Checks how a session's options are resolved from environment variables, run settings and a
 * connection selection, and which environment is then handed to child sessions. The Resolution
 * fixture builds a ResolveContext whose environment lookup, model listing and proxy start are
 * lambdas over fixture state, runs resolve_run_options through run_coroutine, and lets the tests
 * compare the resulting SessionConfig or ProviderError. ChatGptPrecheck extends it with saved
 * accounts, a fixed clock and a scripted server for the sign-in check. The remaining tests call
 * smaller functions such as program_dir, effort_levels and shared_listing directly, or use
 * process_resolve_context, in one case to start a proxy on the loopback address.
 */
#include "brelk/code/run_options.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <map>

#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/providers/oauth.hpp"
#include "brelk/test_support/run_coroutine.hpp"
#include "brelk/test_support/scripted_server.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::code::options {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

using brelk::test_support::run_coroutine;

using TempDir = brelk::test_support::TempDir;

const Env kParentVars = {
    {"BRELK_CODE_PROXY", "http://127.0.0.1:4100/"}, {"BRELK_CODE_PROXY_TOKEN", "tok"},
    {"BRELK_CODE_PARENT_PROVIDER", "openrouter"},   {"BRELK_CODE_PARENT_ROUTE", "default"},
    {"BRELK_CODE_PARENT_MODEL", "parent-model"},    {"BRELK_CODE_PARENT_EFFORT", "high"},
    {"BRELK_CODE_PARENT_CONTEXT", "64000"},         {"BRELK_CODE_DEPTH", "2"},
    {"BRELK_CODE_PROVIDERS", "openrouter, openai"}, {"BRELK_CODE_CACHE_KEY", "parent-cache"}};

// Takes the base by value, so kParentVars itself stays unchanged for the next test. On a duplicate
// name the entry from more wins, which is how a case overrides a single parent variable.
Env with(Env base, const Env& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

// The lambdas made by context() capture this, so a context or a resolved config that may still
// call them must not outlive the fixture. Tests steer them by changing listing_ and listing_fails_
// and read the counters afterwards.
class Resolution : public ::testing::Test {
  protected:
    Resolution() {
        paths_ = session::session_files::DataPaths::from_parts(data_.path(), std::nullopt,
                                                               std::nullopt, data_.path());
        listing_.status = "ok";
        // Both models are listed, but only m has a context size and effort levels. The mixed
        // spelling of low and High lets tests tell a level taken from the listing from the text
        // that was asked for.
        listing_.models = {"m", "parent-model"};
        listing_.contexts = {{"m", 32000}};
        listing_.effort_levels = {{"m", {"low", "High"}}};
    }

    // Each call gives a new context with its own variables, while the listing, the failure flag
    // and the counters belong to the fixture and are shared by all contexts of one test.
    std::shared_ptr<ResolveContext> context(Env env) {
        auto c = std::make_shared<ResolveContext>();
        c->data_paths = paths_;
        // The map is owned by the lookup closure through a shared pointer, so it stays valid after
        // this function returns, and copies of the closure read the same map.
        auto shared_env = std::make_shared<Env>(std::move(env));
        c->env = [shared_env](std::string_view name) -> std::optional<std::string> {
            const auto it = shared_env->find(std::string(name));
            if (it == shared_env->end()) return std::nullopt;
            return it->second;
        };
        c->list_models = [this](ConnectionSelection, common::CancellationToken)
            -> boost::asio::awaitable<std::expected<ModelListing, ProviderError>> {
            // Counted before the failure check, so a failed listing counts as an attempt too. A
            // count of 0 therefore proves that no listing was asked for.
            ++listings_;
            if (listing_fails_) co_return std::unexpected(ProviderError::make("unreachable"));
            co_return listing_;
        };
        // No socket is opened. The counter makes each lease distinct: the first is port 5001 with
        // token1, the second port 5002 with token2, each with a handle of its own.
        c->start_proxy =
            [this](const ProxyStartRequest&) -> std::expected<ProxyLease, ProviderError> {
            ++proxies_;
            return ProxyLease{"http://127.0.0.1:" + std::to_string(5000 + proxies_),
                              "token" + std::to_string(proxies_), std::make_shared<int>(proxies_)};
        };
        // The folder of this path is what child sessions later get as path_dir, here /opt/brelk.
        c->program = fs::path("/opt/brelk/brelk-code");
        return c;
    }

    // Names a base URL, so it resolves to a connection of its own even when the parent variables
    // are set. Its model m is the one for which the listing knows a context size of 32000 and
    // effort levels.
    static ConnectionSelection local_selection() {
        ConnectionSelection s;
        s.provider = "custom";
        s.base_url = "http://127.0.0.1:9/v1";
        s.model = "m";
        return s;
    }

    // Runs one complete resolution to its end. The context is rebuilt on each call, so calls in
    // one test can use different variables, but listings_ and proxies_ keep counting across them.
    std::expected<SessionConfig, ProviderError> resolve(
        Env env, RunSettings settings, ConnectionSelection selection,
        std::optional<std::string> effort = std::nullopt,
        RunOptions options = RunOptions::make("/work"), bool signin_check = false) {
        return run_coroutine(resolve_run_options(
            std::move(options), std::move(selection), std::move(effort),
            std::make_shared<const RunSettings>(std::move(settings)), context(std::move(env)),
            common::CancellationToken(), signin_check));
    }

    TempDir data_;
    session::session_files::DataPaths paths_;
    ModelListing listing_;
    bool listing_fails_ = false;
    // Starts at 0 for each test, as GoogleTest constructs a new fixture object per test. A test
    // that needs a fresh count halfway through has to reset it itself.
    std::atomic<int> listings_{0};
    std::atomic<int> proxies_{0};
};

// A session folder with its transcript, named by a 32-digit id.
fs::path make_session(const fs::path& root, const std::string& id) {
    // Besides the valid scratch folder this creates sub and notes, two existing folders from which
    // a fork must be refused. They have to exist so that the refusal comes from their place in the
    // session and not from a missing path.
    const fs::path dir = root / id;
    fs::create_directories(dir / "scratch" / "sub");
    fs::create_directories(dir / "notes");
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // written and closed before anything reads it.
    std::ofstream(dir / "session.json") << "{}";
    std::ofstream(dir / "scratch" / "messages.json") << "[]";
    return dir;
}

// One input that must be refused, with the exact text expected. The two trailing defaults fit the
// common case: no fork, and an error flagged as invalid input.
struct Refusal {
    const char* name;
    Env env;
    RunSettings settings;
    ConnectionSelection selection;
    bool fork = false;
    std::string message;
    // Expected value of invalid_input. It is false where the request itself is well formed but a
    // file it depends on is missing: the parent transcript or the policy file.
    bool input = true;
};

// Several cases contain two mistakes at once, and the message shows which check runs first. The
// order is fork, connection, read-only, budgets, policy; moving a check changes the text that the
// user sees. The duration limit is probed one above its maximum, with 2147484 against 2147483.
TEST_F(Resolution, RefusalsWithTheirTextsInOrder) {
    // The id mixes upper and lower case hex digits, and the notes case still gets as far as the
    // transcript check with it.
    const std::string id = "0123456789abcdefABCDEF0123456789";
    const fs::path session = make_session(data_.path(), id);
    // Built from preset_names(), so adding a preset changes the expected text along with the real
    // one.
    const std::string unknown = "Unknown provider. Choose " + contracts::presets::preset_names() +
                                ", or use --base-url for another provider.";
    ConnectionSelection other_provider;
    other_provider.provider = "no-such-provider";
    ConnectionSelection none;
    // Lets a case set just the fields it is about inside the initializer list. The lambda
    // parameter is generic because each filler has its own closure type.
    const auto settings = [](auto fill) {
        RunSettings s;
        fill(s);
        return s;
    };
    const auto plain = settings([](RunSettings&) {});
    // An empty variable map stands for a top-level session, kParentVars for a child. The blank
    // parent model in one case shows that a value of spaces counts as no model.
    const std::vector<Refusal> cases = {
        {"fork without BRELK_SCRATCH",
         {},
         plain,
         local_selection(),
         true,
         "--fork requires an active parent session."},
        {"fork with a relative scratch",
         {{"BRELK_SCRATCH", "rel/scratch"}},
         plain,
         local_selection(),
         true,
         "--fork requires an active parent session."},
        {"fork into scratch/sub",
         {{"BRELK_SCRATCH", (session / "scratch" / "sub").string()}},
         plain,
         local_selection(),
         true,
         "--fork requires an active parent session."},
        {"fork from a notes folder",
         {{"BRELK_SCRATCH", (session / "notes").string()}},
         plain,
         local_selection(),
         true,
         "Cannot fork: the parent session transcript is unavailable.",
         false},
        // The fork check comes before the connection.
        {"fork before provider",
         {},
         plain,
         other_provider,
         true,
         "--fork requires an active parent session."},
        {"unknown provider while inheriting", kParentVars, plain, other_provider, false, unknown},
        {"no model while inheriting",
         with(kParentVars,
              {{"BRELK_CODE_PARENT_PROVIDER", "custom"}, {"BRELK_CODE_PARENT_MODEL", " "}}),
         plain, none, false, "Select a model with --model or OPENAI_MODEL."},
        {"unknown provider of its own", {}, plain, other_provider, false, unknown},
        {"read-only parent, explicit false",
         with(kParentVars, {{"BRELK_CODE_PARENT_READ_ONLY", "1"}}),
         settings([](RunSettings& s) { s.read_only = false; }), none, false,
         "Cannot disable --read-only inside a read-only parent session."},
        {"context cap before provider context",
         {},
         settings([](RunSettings& s) {
             // Both values are invalid, and the message names the context cap, so the cap is
             // checked before the provider context.
             s.context_cap = 0;
             s.provider_context = 0;
         }),
         local_selection(),
         false,
         "--context-cap must be positive."},
        {"provider context",
         {},
         settings([](RunSettings& s) { s.provider_context = -1; }),
         local_selection(),
         false,
         "--provider-context must be positive."},
        {"turn budget",
         {},
         settings([](RunSettings& s) { s.max_turns = 0; }),
         local_selection(),
         false,
         "Budgets must be positive. Maximum session duration is 2147483 seconds."},
        {"negative seconds",
         {},
         settings([](RunSettings& s) { s.max_seconds = -5; }),
         local_selection(),
         false,
         "Budgets must be positive. Maximum session duration is 2147483 seconds."},
        {"too many seconds",
         {},
         settings([](RunSettings& s) { s.max_seconds = 2147484; }),
         local_selection(),
         false,
         "Budgets must be positive. Maximum session duration is 2147483 seconds."},
        {"missing policy file",
         {},
         settings([](RunSettings& s) { s.policy = "/no/such/policy.json"; }),
         local_selection(),
         false,
         "Policy file not found: /no/such/policy.json",
         false},
        // Order: connection, read-only, budgets, policy.
        {"connection before read-only", with(kParentVars, {{"BRELK_CODE_PARENT_READ_ONLY", "1"}}),
         settings([](RunSettings& s) { s.read_only = false; }), other_provider, false, unknown},
        {"read-only before budgets", with(kParentVars, {{"BRELK_CODE_PARENT_READ_ONLY", "1"}}),
         settings([](RunSettings& s) {
             // Either setting alone would be refused here. The read-only text must win over the
             // budget text.
             s.read_only = false;
             s.context_cap = 0;
         }),
         none, false, "Cannot disable --read-only inside a read-only parent session."},
        {"budgets before policy",
         {},
         settings([](RunSettings& s) {
             // The policy file does not exist, yet the budget message is expected: the file must
             // not be looked for until the budgets have passed.
             s.max_turns = 0;
             s.policy = "/no/such/policy.json";
         }),
         local_selection(),
         false,
         "Budgets must be positive. Maximum session duration is 2147483 seconds."},
    };
    for (const auto& c : cases) {
        RunOptions options = RunOptions::make("/work");
        options.fork = c.fork;
        auto result = resolve(c.env, c.settings, c.selection, std::nullopt, options);
        // Ends the test if a case resolves, because reading error() from a result that holds a
        // value is undefined. The two checks after it only record a failure, so the remaining
        // cases still run.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        EXPECT_EQ(result.error().invalid_input, c.input) << c.name;
    }
}

TEST_F(Resolution, TopLevelSessionWithItsOwnConnection) {
    RunSettings settings;
    settings.max_turns = 7;
    settings.archive = false;
    // The log path is surrounded by spaces and is expected back without them. The API key is set
    // to make the openai preset count as configured, not for the connection, which is custom.
    auto config =
        resolve({{"OPENAI_API_KEY", "k"}, {"BRELK_CODE_USAGE_LOG", "  /tmp/usage.jsonl "}},
                settings, local_selection());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->limits.provider_name, "custom");
    EXPECT_EQ(config->limits.model, "m");
    EXPECT_EQ(config->limits.max_turns, 7);
    EXPECT_EQ(config->limits.context_budget, 32000);  // from the listing
    EXPECT_EQ(listings_, 1);
    // Without BRELK_CODE_DEPTH the session is at the top, at depth 0.
    EXPECT_EQ(config->options.depth, 0u);
    EXPECT_EQ(config->options.archive, false);
    EXPECT_FALSE(config->parent_scratch);
    EXPECT_TRUE(config->resolved);
    // The sink's concrete type shows which path was taken: a session with its own connection
    // writes a usage log, while an inheriting child has a UsageReporter that sends to the parent's
    // proxy.
    const auto* log = dynamic_cast<const providers::usage::UsageLog*>(config->usage_sink.get());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->path(), fs::path("/tmp/usage.jsonl"));
    // The provider's own name is skipped when custom; presets with their key follow.
    ASSERT_TRUE(config->options.configured_providers);
    EXPECT_NE(config->options.configured_providers->find("openai"), std::string::npos);
    // The built-in policy and the agent policy file as protected path.
    ASSERT_TRUE(config->options.policy);
    EXPECT_TRUE(config->options.policy->enabled);
    // The agent's own policy file is protected even though no policy setting names it and this
    // test does not create it.
    EXPECT_EQ(config->options.protected_policy_paths,
              std::vector<std::string>{paths_.policy_file.string()});
}

TEST_F(Resolution, ChildInheritsThroughTheParentVariables) {
    ConnectionSelection selection;
    selection.provider = "OpenRouter";  // the parent's provider in another case keeps its route
    // The selection gives neither model nor key, so both the model and the way to the provider
    // must come from the parent variables.
    auto config = resolve(with(kParentVars, {{"BRELK_SCRATCH", "/p/scratch"}}), {}, selection);
    ASSERT_TRUE(config) << config.error().message;
    // The path contains the parent's route name, default, and not the provider name. A different
    // provider uses its preset name there instead, as the second half of this test shows.
    EXPECT_EQ(config->connection->endpoint, "http://127.0.0.1:4100/providers/default/inference");
    EXPECT_EQ(config->connection->route, "default");
    EXPECT_EQ(config->connection->provider_id, "openrouter");
    EXPECT_EQ(config->connection->model, "parent-model");
    // The child reaches the provider through the parent's proxy, so there is no key variable of
    // its own to name.
    EXPECT_FALSE(config->key_variable);
    EXPECT_EQ(config->limits.control->effort(), "high");  // same connection: the parent's effort
    EXPECT_EQ(config->limits.context_budget, 64000);      // the parent's context, no listing
    // The parent already supplied the context size and the effort, so the listing is left alone.
    EXPECT_EQ(listings_, 0);
    EXPECT_EQ(config->options.depth, 2u);
    EXPECT_EQ(config->options.configured_providers, "openrouter, openai");
    EXPECT_EQ(config->parent_scratch, "/p/scratch");
    const auto* reporter =
        dynamic_cast<const providers::usage::UsageReporter*>(config->usage_sink.get());
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(reporter->report_url(), "http://127.0.0.1:4100/usage");

    // Another preset goes through its own route; the parent's model is not taken.
    ConnectionSelection other;
    other.provider = "openai";
    other.model = "gpt-x";
    // Same parent variables, other provider. The effort high and the 64000 context belong to the
    // parent's connection and must not leak into this one.
    config = resolve(kParentVars, {}, other);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->connection->endpoint, "http://127.0.0.1:4100/providers/openai/inference");
    EXPECT_FALSE(config->limits.control->effort());    // not the parent's connection
    EXPECT_EQ(config->limits.context_budget, 131072);  // listing does not know gpt-x
}

TEST_F(Resolution, BaseUrlOrKeyVariableLeavesTheParentProxy) {
    auto config = resolve(kParentVars, {}, local_selection());
    ASSERT_TRUE(config) << config.error().message;
    // A search that may match only at position 0, which makes it a prefix test: the endpoint may
    // have a path after the base URL.
    EXPECT_EQ(config->connection->endpoint.rfind("http://127.0.0.1:9/v1", 0), 0u);
    EXPECT_EQ(config->options.depth, 2u);                // still a child
    EXPECT_FALSE(config->options.configured_providers);  // not the parent's list

    ConnectionSelection key_only;
    key_only.api_key_env = "MY_KEY";
    key_only.model = "m";
    key_only.base_url = "http://127.0.0.1:9/v1";
    config = resolve(with(kParentVars, {{"MY_KEY", "secret"}}), {}, key_only);
    ASSERT_TRUE(config) << config.error().message;
    // The config keeps the name of the variable, MY_KEY, and not the value stored in it.
    EXPECT_EQ(config->key_variable, "MY_KEY");
}

// The child leaves read_only unset and still ends up read-only. Setting it to false explicitly is
// refused instead of being overridden, which the refusal cases check.
TEST_F(Resolution, ReadOnlyParentMakesTheChildReadOnly) {
    auto config = resolve(with(kParentVars, {{"BRELK_CODE_PARENT_READ_ONLY", "1"}}), {}, {});
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->options.read_only, true);
    EXPECT_TRUE(config->options.parent_read_only);
}

// A trusted effort is taken as given, while an untrusted one must match a listed level. In both
// modes the outcome is a resolved session, not an error.
TEST_F(Resolution, EffortChoices) {
    RunSettings trusted;
    trusted.trusted_effort = true;
    // The word default is recognised in any case, here in capitals, and clears the effort. It also
    // beats inheritance: the parent's effort is high, yet none is set.
    auto config = resolve(kParentVars, trusted, {}, "DEFAULT");
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->limits.control->effort());

    config = resolve({}, trusted, local_selection(), "whatever");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->limits.control->effort(), "whatever");

    // Untrusted: matched against the listed levels in their spelling.
    config = resolve({}, {}, local_selection(), "high");
    ASSERT_TRUE(config);
    // The request high matches the listed level High without regard to case, and the listed
    // spelling is what is kept.
    EXPECT_EQ(config->limits.control->effort(), "High");
    config = resolve({}, {}, local_selection(), "max");
    ASSERT_TRUE(config);
    // The listing has no level max for this model, so the request is dropped and the session
    // starts without an effort.
    EXPECT_FALSE(config->limits.control->effort());
}

TEST_F(Resolution, ContextBudgets) {
    RunSettings s;
    // An explicit size wins over the cap: 500000 stays although the cap is 1000. As the size is
    // then known, the listing is not fetched either.
    s.context_tokens = 500000;
    s.context_cap = 1000;
    auto config = resolve({}, s, local_selection());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->limits.context_budget, 500000);
    EXPECT_EQ(listings_, 0);

    RunSettings cap;
    cap.context_cap = 1000;
    // From here on the size for m is unknown, so the default of 131072 applies and the cap works
    // on that: the smaller of 131072 and 1000 is 1000.
    listing_fails_ = true;  // a failed listing is dropped
    config = resolve({}, cap, local_selection());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->limits.context_budget, 1000);

    cap.context_cap = 200000;
    config = resolve({}, cap, local_selection());
    ASSERT_TRUE(config);
    // A cap can only lower the budget. The smaller of 131072 and 200000 is the default, so the
    // larger cap has no effect.
    EXPECT_EQ(config->limits.context_budget, 131072);
}

TEST_F(Resolution, ForkFromTheParentSession) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path session = make_session(data_.path(), id);
    RunOptions options = RunOptions::make("/work");
    options.fork = true;
    // Three details in one call: the scratch path ends in a separator and must still be
    // recognised, an empty cache key counts as not set, and a parallel-reads value of 0 switches
    // parallel reads off.
    auto config = resolve(with(kParentVars, {{"BRELK_SCRATCH", (session / "scratch" / "").string()},
                                             {"BRELK_CODE_CACHE_KEY", ""},
                                             {"BRELK_CODE_PARENT_PARALLEL_READS", "0"}}),
                          {}, {}, std::nullopt, options);
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_TRUE(config->options.fork_source);
    EXPECT_EQ(config->options.fork_source->parent_session_id, id);
    // The session folder is the parent of the scratch folder, written without the trailing
    // separator that came in with the variable.
    EXPECT_EQ(config->options.fork_source->parent_session_dir, session);
    EXPECT_EQ(config->options.cache_key, id);  // no parent cache key: the parent session id
    // The fork names no provider or model, so it runs on the parent's. That is also why it is
    // useful to fall back to the parent's id as cache key.
    EXPECT_TRUE(config->options.fork_shares_parent_model);
    EXPECT_FALSE(config->options.allow_parallel_reads);
}

// Gives the text form in which a parent hands its policy down in BRELK_CODE_POLICY.
std::string encoded(const contracts::policy::CommandPolicyConfig& policy) {
    return *encode_policy(policy);
}

TEST_F(Resolution, PolicyInheritanceAndProtectedFiles) {
    contracts::policy::CommandPolicyConfig parent_policy;
    contracts::policy::CommandRule rule;
    rule.pattern = "git push";
    rule.action = "deny";
    parent_policy.commands = {rule};
    RunSettings no_policy;
    no_policy.no_policy = true;

    // --no-policy cannot switch off the parent's enabled policy.
    auto config =
        resolve(with(kParentVars, {{"BRELK_CODE_POLICY", encoded(parent_policy)}}), no_policy, {});
    ASSERT_TRUE(config) << config.error().message;
    // The equality also covers the deny rule, so the parent's policy has to arrive whole and not
    // merely as an enabled flag.
    EXPECT_EQ(*config->options.policy, parent_policy);

    // A bad parent policy is ignored: --no-policy then gives a disabled one.
    for (const char* bad : {"%%%", "/w==", "bnVsbA=="}) {
        config = resolve(with(kParentVars, {{"BRELK_CODE_POLICY", bad}}), no_policy, {});
        // A value that cannot be read must not stop the session from starting.
        ASSERT_TRUE(config) << bad;
        EXPECT_FALSE(config->options.policy->enabled) << bad;
    }

    // The front end's own policy is merged under the parent's.
    RunOptions options = RunOptions::make("/work");
    contracts::policy::CommandPolicyConfig own;
    // The own policy is disabled and has no rules, so a merge that let it win would switch the
    // parent's policy off. The result must equal the parent's policy exactly.
    own.enabled = false;
    options.policy = own;
    config = resolve(with(kParentVars, {{"BRELK_CODE_POLICY", encoded(parent_policy)}}), {}, {},
                     std::nullopt, options);
    ASSERT_TRUE(config);
    EXPECT_EQ(*config->options.policy, parent_policy);

    // State-folder files are protected only for a non-empty BRELK_TOV_STATE_DIR.
    RunSettings with_file;
    const fs::path file = data_.path() / "p.json";
    // A temporary stream again: the file is complete on disk before the next resolution reads it.
    std::ofstream(file) << R"({"schemaVersion":1,"enabled":true})";
    with_file.policy = file.string();
    config = resolve({{"BRELK_TOV_STATE_DIR", ""}}, with_file, local_selection());
    ASSERT_TRUE(config) << config.error().message;
    // The order is part of the check: the file named in the settings comes first, then the agent's
    // own, then any files of the state folder.
    EXPECT_EQ(config->options.protected_policy_paths,
              (std::vector<std::string>{file.string(), paths_.policy_file.string()}));
    // An empty variable is treated like a missing one. Otherwise the paths would be built from an
    // empty folder name.
    EXPECT_TRUE(config->options.protected_folders.empty());
    // The trailing slash is deliberate. The expected paths contain a single slash and the
    // protected folder is /state, so the value has to be normalised before use.
    config = resolve({{"BRELK_TOV_STATE_DIR", "/state/"}}, with_file, local_selection());
    ASSERT_TRUE(config);
    EXPECT_EQ(
        config->options.protected_policy_paths,
        (std::vector<std::string>{file.string(), paths_.policy_file.string(),
                                  "/state/command-policy.json", "/state/project-policies.json"}));
    // The host's data folder is out of reach except agent-data, also without a policy.
    using ::brelk::policy::evaluator::ProtectedFolder;
    // The second member lists the subfolders exempt from the protection, here agent-data alone.
    const std::vector<ProtectedFolder> state{{"/state", {"agent-data"}}};
    EXPECT_EQ(config->options.protected_folders, state);
    // Here the policy is switched off and the folder has no trailing slash. The protected folder
    // must come out the same, since it does not depend on a policy being active.
    config = resolve({{"BRELK_TOV_STATE_DIR", "/state"}}, no_policy, local_selection());
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->options.protected_folders, state);
}

// Covers the two ways a child gets its connection: a top-level session starts a new proxy for each
// preparation, while a session that is itself a child passes its parent's proxy on unchanged.
TEST_F(Resolution, ChildEnvironmentOfTopLevelAndInheritingSessions) {
    RunSettings read_only;
    read_only.read_only = true;
    auto top = resolve({}, read_only, local_selection());
    ASSERT_TRUE(top) << top.error().message;
    ChildEnvRequest request;
    request.session_dir = "/s/abc";
    request.read_only = true;
    request.cache_key = "ck";
    // Prepared twice from the same request, so any difference between the results comes from the
    // proxy started for each.
    auto first = run_coroutine(top->child_env(request));
    auto second = run_coroutine(top->child_env(request));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(proxies_, 2);  // every preparation starts its own proxy
    EXPECT_NE(first->context.proxy_url, second->context.proxy_url);
    EXPECT_NE(first->context.token, second->context.token);
    // The handle keeps the proxy's lease, so whoever holds the prepared environment decides how
    // long the proxy lasts.
    EXPECT_TRUE(first->proxy_handle);
    EXPECT_EQ(first->context.route, "default");
    // The session's own depth plus one: 0 becomes 1 here, and 2 becomes 3 for the child further
    // down.
    EXPECT_EQ(first->context.depth, 1);
    EXPECT_EQ(first->context.provider, "custom");
    EXPECT_EQ(first->context.model, "m");
    // Derived from the session folder in the request, as no BRELK_CODE_SESSIONS variable is set.
    // The child below has that variable and passes it on instead.
    EXPECT_EQ(first->context.sessions, "/s/abc/scratch/sub");
    EXPECT_EQ(first->context.path_dir, "/opt/brelk");
    EXPECT_EQ(first->context.context, 32000);
    EXPECT_EQ(first->context.cache_key, "ck");
    ASSERT_TRUE(first->context.policy);  // the built-in policy is enabled
    // Goes through the encoded text and back, so what a child will decode has to equal the policy
    // that this session enforces.
    EXPECT_EQ(decode_parent_policy(*first->context.policy), top->options.policy);
    // Changed after the environment was prepared. The reader must give low, which shows that it
    // asks the control at the time of the call instead of holding a copy.
    top->limits.control->set_effort("low");
    ASSERT_TRUE(first->context.effort_reader);
    EXPECT_EQ(first->context.effort_reader(), "low");

    RunSettings no_policy;
    no_policy.no_policy = true;
    auto child =
        resolve(with(kParentVars, {{"BRELK_CODE_SESSIONS", "/shared/sessions"}}), no_policy, {});
    ASSERT_TRUE(child) << child.error().message;
    // The two preparations above left the count at 2, so it is cleared to see what the child alone
    // does.
    proxies_ = 0;
    auto env = run_coroutine(child->child_env(ChildEnvRequest{}));
    ASSERT_TRUE(env);
    EXPECT_EQ(proxies_, 0);  // a child never starts a proxy
    // The parent's URL without its trailing slash, so that paths can be appended to it directly.
    EXPECT_EQ(env->context.proxy_url, "http://127.0.0.1:4100");
    EXPECT_EQ(env->context.token, "tok");
    EXPECT_EQ(env->context.route, "default");
    EXPECT_EQ(env->context.depth, 3);
    // The proxy belongs to the parent session, so there is no lease here to hold or release.
    EXPECT_FALSE(env->proxy_handle);
    EXPECT_FALSE(env->context.policy);  // disabled: children load their own
    EXPECT_EQ(env->context.sessions, "/shared/sessions");
    // The parent's list is passed on word for word, including the space after the comma.
    EXPECT_EQ(env->context.providers, "openrouter, openai");
}

// A folder is given only when the program path names one and the program is not the dotnet host,
// whose name is matched in any case. The host's folder says nothing about where brelk-code lies.
TEST(ProgramDir, DotnetHostsAndBarePaths) {
    EXPECT_EQ(program_dir(fs::path("/opt/b/brelk-code")), "/opt/b");
    EXPECT_FALSE(program_dir(fs::path("/usr/bin/DotNet")));
    EXPECT_FALSE(program_dir(fs::path("brelk-code")));
    EXPECT_FALSE(program_dir(std::nullopt));
}

TEST(SharedBoardSection, OnlyWithProjectAndStateFolder) {
    // Pins the text by its length in UTF-16 units, which differs from size() as soon as a
    // character is not ASCII. Together with the newline count this catches an accidental edit; a
    // deliberate change must update both numbers.
    EXPECT_EQ(common::text::utf16_length(kSharedBoardSection), 1349u);
    EXPECT_EQ(std::count(kSharedBoardSection.begin(), kSharedBoardSection.end(), '\n'), 6);
    // The inner lambda captures the map by value, so the returned lookup stays usable after the
    // parameter is gone.
    const auto lookup = [](Env env) {
        return [env](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_FALSE(shared_board_section(lookup({{"BRELK_TOV_PROJECT", "/p"}})));
    // A state folder made of spaces counts as not set, just like the missing one before it.
    EXPECT_FALSE(
        shared_board_section(lookup({{"BRELK_TOV_PROJECT", "/p"}, {"BRELK_TOV_STATE_DIR", "  "}})));
    EXPECT_EQ(
        shared_board_section(lookup({{"BRELK_TOV_PROJECT", "/p"}, {"BRELK_TOV_STATE_DIR", "/s"}})),
        std::string(kSharedBoardSection));
    auto options =
        acp_session_options("/any/folder", {}, {}, std::nullopt, false,
                            lookup({{"BRELK_TOV_PROJECT", "/p"}, {"BRELK_TOV_STATE_DIR", "/s"}}));
    EXPECT_EQ(options.extra_prompt_section, std::string(kSharedBoardSection));
    // The section is present although the session is not trusted: it depends on the two variables
    // and not on trust.
    EXPECT_FALSE(options.trusted);
    EXPECT_EQ(options.workspace, fs::path("/any/folder"));
}

}  // namespace
}  // namespace brelk::code::options

namespace brelk::code::options {
namespace {

using providers::ChatGptProfile;
using providers::ChatGptState;
using providers::ChatGptTokens;

// Default scopes for saved tokens. The refusal test leaves out all but openid to get a sign-in
// that lacks the right to use the plan.
constexpr std::string_view kPlanScopes = "openid offline_access chatgpt.tokens.use.direct";

// Relies on the base fixture being constructed first, because the constructor takes the accounts
// folder from paths_. The clock captures this and reads now_ on each call, so accounts_ must not
// be used after the fixture is gone.
class ChatGptPrecheck : public Resolution {
  protected:
    ChatGptPrecheck() {
        providers::ChatGptAccounts::Settings s;
        s.folder = paths_.chatgpt_dir;
        // Points the token issuer at the scripted server, so a refresh request arrives where the
        // test can answer and inspect it.
        s.issuer = server_.url("");
        s.http = providers::http_client::build_client(std::chrono::seconds(30));
        s.opener = [] { return std::shared_ptr<secrets::CredentialStore>(); };
        s.clock = [this] { return now_; };
        accounts_ = std::make_shared<providers::ChatGptAccounts>(std::move(s));
    }

    // Replaces the saved state with a single active profile; without tokens it stands for an
    // account that is known but not signed in. The folder may exist from an earlier call, in which
    // case mkdir fails without consequence, so a test can save repeatedly.
    void save(std::optional<ChatGptTokens> tokens) {
        ::mkdir(paths_.chatgpt_dir.c_str(), 0700);
        ChatGptState state = providers::accounts::new_state();
        state.active = "default";
        state.profiles["default"] =
            ChatGptProfile{"client-1", "subject", "a@b.c", std::move(tokens)};
        // An ASSERT leaves only this helper. The test is marked as failed but carries on after the
        // call.
        ASSERT_TRUE(providers::accounts::save_accounts(*accounts_, state, false));
    }

    // The expiry is relative to the fixed clock, so 0 seconds means expiring at this very moment.
    // Without the refresh flag there is no way to renew the tokens.
    ChatGptTokens tokens(std::chrono::seconds expires_in, bool refresh,
                         std::string scopes = std::string(kPlanScopes)) {
        return ChatGptTokens{"access",
                             refresh ? std::optional<std::string>("refresh-1") : std::nullopt, "id",
                             std::move(scopes), now_ + expires_in};
    }

    // Calls resolve_run_options itself because the context needs the accounts and the last
    // argument must be true: the sign-in check is off by default in the base helper. The variables
    // are empty, so the saved profile is the only credential.
    std::expected<SessionConfig, ProviderError> resolve_codex() {
        auto c = context({});
        c->accounts = accounts_;
        ConnectionSelection codex;
        codex.provider = "codex";
        return run_coroutine(resolve_run_options(RunOptions::make("/work"), codex, std::nullopt,
                                                 std::make_shared<const RunSettings>(), c,
                                                 common::CancellationToken(), true));
    }

    // Empty in two situations: the state cannot be loaded, or the default profile has no tokens. A
    // state without a default profile makes at() throw.
    std::optional<ChatGptTokens> saved_tokens() {
        auto state = providers::accounts::load_accounts(*accounts_);
        if (!state) return std::nullopt;
        return state->profiles.at("default").tokens;
    }

    test_support::ScriptedServer server_;
    // A fixed time instead of the real one, so the expiry limits can be tested exactly and without
    // waiting.
    std::chrono::system_clock::time_point now_ =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    std::shared_ptr<providers::ChatGptAccounts> accounts_;
};

// Goes through the states one after another: nothing saved, a profile without tokens, tokens
// without the plan scope, expired tokens. Each save replaces the state of the step before.
TEST_F(ChatGptPrecheck, RefusalsWithoutAUsableProfile) {
    auto result = resolve_codex();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Sign in with your ChatGPT plan using brelk-code login.");
    EXPECT_TRUE(result.error().auth_failure);

    save(std::nullopt);
    result = resolve_codex();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Sign in with your ChatGPT plan using brelk-code login.");

    // The tokens are valid for another hour, so the missing scope is the only reason left for the
    // refusal.
    save(tokens(std::chrono::hours(1), false, "openid"));
    result = resolve_codex();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Authorize ChatGPT plan usage with brelk-code login.");

    // Tokens that expire exactly now already count as expired, and without a refresh token a new
    // login is the only way on.
    save(tokens(std::chrono::seconds(0), false));
    result = resolve_codex();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "ChatGPT sign-in expired. Run brelk-code login.");
    EXPECT_TRUE(result.error().auth_failure);
}

TEST_F(ChatGptPrecheck, UsableTokensAreKeptAndCountAsConfigured) {
    save(tokens(std::chrono::hours(1), false));
    auto result = resolve_codex();
    ASSERT_TRUE(result) << result.error().message;
    // No key variable is set, so this entry comes from the usable sign-in alone.
    EXPECT_EQ(result->options.configured_providers, "codex");

    // Two minutes left is enough and 30 seconds, in the next test, is not, so the point at which a
    // refresh falls due lies between them. The refresh token is present here to show that it is
    // left unused.
    save(tokens(std::chrono::minutes(2), true));  // not yet due for a refresh
    result = resolve_codex();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ChatGptPrecheck, DueTokensAreRefreshedAndSaved) {
    // The access token is still valid for 30 seconds, but it is renewed ahead of time so that it
    // does not run out during the session.
    save(tokens(std::chrono::seconds(30), true));
    // Has to be queued before the resolution starts, since the refresh request is sent while
    // resolve_codex() runs.
    server_.push(test_support::ScriptedResponse::body(
        200,
        R"({"access_token":"access-2","token_type":"Bearer","expires_in":3600,"refresh_token":"refresh-2",)"
        R"("scope":"openid offline_access chatgpt.tokens.use.direct"})"));
    auto result = resolve_codex();
    ASSERT_TRUE(result) << result.error().message;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto codex = contracts::presets::find_preset("codex");
    // Compares the encoded form as one string, so the order of the fields matters as well. The
    // resource is the preset's base URL, read from the preset so that the two cannot drift apart.
    EXPECT_EQ(requests[0].body,
              providers::oauth::form_encode({{"grant_type", "refresh_token"},
                                             {"client_id", "client-1"},
                                             {"refresh_token", "refresh-1"},
                                             {"resource", std::string(*codex->base_url)}}));
    // Read back from the accounts and not from the result: the server issued a new refresh token,
    // and keeping refresh-1 would lose the renewed sign-in at the next start.
    const auto saved = saved_tokens();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->access, "access-2");
    EXPECT_EQ(saved->refresh, "refresh-2");
}

// The error invalid_grant is final, as the same refresh token cannot succeed later. The dead
// tokens are therefore removed, although the access token had 30 seconds left.
TEST_F(ChatGptPrecheck, RevokedRefreshDropsTheTokens) {
    save(tokens(std::chrono::seconds(30), true));
    server_.push(test_support::ScriptedResponse::body(400, R"({"error":"invalid_grant"})"));
    auto result = resolve_codex();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "ChatGPT sign-in expired or was revoked. Run brelk-code login.");
    EXPECT_TRUE(result.error().auth_failure);
    EXPECT_FALSE(saved_tokens());
}

}  // namespace
}  // namespace brelk::code::options

namespace brelk::code::options {
namespace {

std::shared_ptr<const providers::ModelConnection> connection_for(const std::string& provider,
                                                                 const std::string& model) {
    ConnectionSelection s;
    s.provider = provider;
    s.model = model;
    // Answers each name with the same value, so whichever key variable a preset looks up is found.
    const EnvLookup env = [](std::string_view) -> std::optional<std::string> { return "key"; };
    auto c = providers::provider::resolve_connection(s, env, nullptr, false);
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return std::make_shared<const providers::ModelConnection>(std::move(*c));
}

// The listing outcome on one side, the levels to offer for the model with-levels on the other.
struct EffortCase {
    const char* name;
    std::string provider;
    std::optional<std::string> status;  // none: the listing fails
    std::vector<std::string> expected;
};

// Where the provider could not say anything about levels, the built-in defaults are offered. A
// rejected key or a failed listing gives none, and so does a provider without effort support, even
// if its listing names levels.
TEST(EffortLevels, ByListingStatus) {
    const auto defaults = providers::presets::default_effort_levels(std::string_view("openai"));
    // If the defaults were empty, the cases expecting them could not be told from those expecting
    // nothing.
    ASSERT_FALSE(defaults.empty());
    const std::vector<EffortCase> cases = {
        {"listed levels", "openai", "ok", {"low", "high"}},
        {"no-list", "openai", "no-list", defaults},
        {"no-api", "openai", "no-api", defaults},
        {"unreachable", "openai", "unreachable", defaults},
        {"key rejected", "openai", "key-rejected", {}},
        {"listing failed", "openai", std::nullopt, {}},
        {"provider without effort", "anthropic", "ok", {}},
    };
    for (const auto& c : cases) {
        auto calls = std::make_shared<int>(0);
        // A coroutine lambda keeps its captures in the closure object and not in the coroutine
        // frame, so the closure must live until the coroutine has finished. Here list is a local
        // variable and run_coroutine waits for the result.
        const ListModelsFn list = [calls, status = c.status](ConnectionSelection,
                                                             common::CancellationToken)
            -> boost::asio::awaitable<std::expected<ModelListing, ProviderError>> {
            ++*calls;
            if (!status) co_return std::unexpected(ProviderError::make("down"));
            ModelListing l;
            l.status = *status;
            l.models = {"with-levels", "plain"};
            l.effort_levels = {{"with-levels", {"low", "high"}}};
            co_return l;
        };
        // A new cache for each case, so a listing kept from an earlier case cannot answer this
        // one.
        const auto levels =
            run_coroutine(effort_levels(connection_for(c.provider, "with-levels"),
                                        std::make_shared<ListingCache>(), {}, list, {}));
        EXPECT_EQ(levels, c.expected) << c.name;
    }
    // The listing succeeds but carries no levels. That is a definite answer for plain, which it
    // names, and no answer for other, which it does not.
    const ListModelsFn ok = [](ConnectionSelection, common::CancellationToken)
        -> boost::asio::awaitable<std::expected<ModelListing, ProviderError>> {
        ModelListing l;
        l.status = "ok";
        l.models = {"plain"};
        co_return l;
    };
    EXPECT_EQ(run_coroutine(effort_levels(connection_for("openai", "plain"),
                                          std::make_shared<ListingCache>(), {}, ok, {})),
              std::vector<std::string>{});  // listed without levels
    EXPECT_EQ(run_coroutine(effort_levels(connection_for("openai", "other"),
                                          std::make_shared<ListingCache>(), {}, ok, {})),
              defaults);  // not listed
}

TEST(SharedListing, KeptUnlessUnreachable) {
    auto calls = std::make_shared<int>(0);
    // Shared with the lambda, so the test can change the provider's answer between calls while the
    // cache stays the same.
    auto status = std::make_shared<std::string>("unreachable");
    const ListModelsFn list = [calls, status](ConnectionSelection, common::CancellationToken)
        -> boost::asio::awaitable<std::expected<ModelListing, ProviderError>> {
        ++*calls;
        ModelListing l;
        l.status = *status;
        co_return l;
    };
    const auto cache = std::make_shared<ListingCache>();
    EXPECT_EQ(run_coroutine(shared_listing(cache, {}, list, {}))->status, "unreachable");
    EXPECT_EQ(run_coroutine(shared_listing(cache, {}, list, {}))->status, "unreachable");
    // An unreachable result is not kept, so each of the two calls asked again and a provider that
    // comes back is noticed.
    EXPECT_EQ(*calls, 2);
    *status = "no-list";
    EXPECT_EQ(run_coroutine(shared_listing(cache, {}, list, {}))->status, "no-list");
    EXPECT_EQ(run_coroutine(shared_listing(cache, {}, list, {}))->status, "no-list");
    // Only one call was added for two requests: 2 before, 3 now. The answer no-list is kept and
    // the second request is served from the cache.
    EXPECT_EQ(*calls, 3);
}

// The levels are fetched through a function on first need and then remembered, so four selections
// or reads later the count is still 1.
TEST(ModelControlTest, LevelsAskedOnceAndEffortSelection) {
    auto calls = std::make_shared<int>(0);
    ModelControl control(
        [calls](common::CancellationToken) -> boost::asio::awaitable<std::vector<std::string>> {
            ++*calls;
            co_return std::vector<std::string>{"low", "XHigh"};
        });
    EXPECT_TRUE(run_coroutine(control.select_effort("xhigh", {})));
    EXPECT_EQ(control.effort(), "XHigh");
    // A level that is not offered is refused by the return value, and the effort chosen before
    // stays in force.
    EXPECT_FALSE(run_coroutine(control.select_effort("max", {})));
    EXPECT_EQ(control.effort(), "XHigh");
    // Default is accepted although it is not among the levels. It clears the effort instead of
    // selecting one.
    EXPECT_TRUE(run_coroutine(control.select_effort("Default", {})));
    EXPECT_FALSE(control.effort());
    EXPECT_EQ(*calls, 1);
}

}  // namespace
}  // namespace brelk::code::options

namespace brelk::code::options {
namespace {

// Checks the context used in a real process, where the tests above put lambdas: the given folders
// must reach the accounts and the policy path, and the members that resolution calls must be
// filled in.
TEST(ProcessResolveContext, BuiltFromTheDataPaths) {
    AgentPaths paths;
    paths.data.chatgpt_dir = "/data/chatgpt";
    paths.data.policy_file = "/data/policy.json";
    const auto context = process_resolve_context(paths);
    EXPECT_EQ(context->data_paths.policy_file, fs::path("/data/policy.json"));
    ASSERT_TRUE(context->accounts);
    EXPECT_EQ(context->accounts->folder(), fs::path("/data/chatgpt"));
    EXPECT_TRUE(context->http);
    ASSERT_TRUE(context->env);
    // Compares with the real process environment. PATH must be set where the test runs, because a
    // string cannot be built from a null pointer.
    EXPECT_EQ(context->env("PATH"), std::optional<std::string>(::getenv("PATH")));
    EXPECT_TRUE(context->program);
    EXPECT_TRUE(context->chatgpt_authorizer);
    EXPECT_TRUE(context->prices);
}

}  // namespace
}  // namespace brelk::code::options

namespace brelk::code::options {
namespace {

// Takes the config by value, so it lives in the coroutine frame for as long as child_env may use
// it. What was seen is returned as text, because the lease is already released by then.
boost::asio::awaitable<std::string> start_and_drop_proxy(SessionConfig config) {
    ChildEnvRequest request;  // named: g++ 12 mishandles temporaries inside co_await
    auto env = co_await config.child_env(std::move(request));
    // An error becomes the returned text, fails the prefix check in the test and is printed there.
    if (!env) co_return "error: " + env.error().message;
    std::string seen = env->context.proxy_url + " " + std::to_string(env->context.token.size()) +
                       (env->proxy_handle ? " held" : " none");
    env->proxy_handle.reset();  // stops the accept loop
    co_return seen;
}

TEST(ProcessResolveContext, StartsARealLocalProxy) {
    AgentPaths paths;
    auto context = process_resolve_context(paths);
    // Hides the real environment. If the tests themselves ran inside an agent session, its parent
    // variables would turn this one into a child that starts no proxy.
    context->env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // An empty function means there is no listing to ask. The proxy start stays the one from
    // process_resolve_context, which is what this test is about.
    context->list_models = {};
    ConnectionSelection selection;
    selection.provider = "custom";
    selection.base_url = "http://127.0.0.1:9/v1";
    selection.model = "m";
    auto config = run_coroutine(resolve_run_options(
        RunOptions::make("/work"), selection, std::nullopt, std::make_shared<const RunSettings>(),
        context, common::CancellationToken(), false));
    ASSERT_TRUE(config) << config.error().message;
    const std::string seen = run_coroutine(start_and_drop_proxy(std::move(*config)));
    EXPECT_TRUE(seen.starts_with("http://127.0.0.1:")) << seen;
    // A token of 64 characters, and a lease that was held until the helper dropped it.
    EXPECT_TRUE(seen.ends_with(" 64 held")) << seen;
}

// The closure edits the variables of a command in place: values already there are overwritten, and
// the program's folder is put at the front of PATH.
TEST(ChildEnvClosure, WritesTheVariablesIntoEveryCommand) {
    auto env = std::make_shared<ChildAgentEnv>();
    env->context.proxy_url = "http://127.0.0.1:7000";
    env->context.token = std::string(64, 'a');
    env->context.provider = "openai";
    env->context.model = "m";
    env->context.depth = 2;
    env->context.path_dir = "/opt/brelk";
    const auto extend = child_env_closure(env);
    // The depth is present in lower case with an outdated value. A second entry in capitals next
    // to it would leave it open which of the two a child reads.
    shell::EnvMap map{{"PATH", "/usr/bin"}, {"brelk_code_depth", "9"}};
    extend(map);
    EXPECT_EQ(map["BRELK_CODE_PROXY"], "http://127.0.0.1:7000");
    EXPECT_EQ(map["BRELK_CODE_PARENT_PROVIDER"], "openai");
    EXPECT_EQ(map["brelk_code_depth"], "2");  // rewritten under its own spelling
    EXPECT_EQ(map.count("BRELK_CODE_DEPTH"), 0u);
    // Put in front and not behind, so a command finds this program before another of the same name
    // in /usr/bin.
    EXPECT_EQ(map["PATH"], "/opt/brelk:/usr/bin");
}

}  // namespace
}  // namespace brelk::code::options

namespace brelk::code::options {
namespace {

// Here provider, model and effort come from the run settings, while the folder, trust and policy
// come from the request.
TEST_F(Resolution, AcpSessionCarriesTheBoardSectionAndTheRequest) {
    RunSettings settings;
    settings.provider = "custom";
    settings.base_url = "http://127.0.0.1:9/v1";
    settings.model = "m";
    settings.effort = "high";
    auto c = context({{"BRELK_TOV_PROJECT", "/p"}, {"BRELK_TOV_STATE_DIR", "/s"}});
    AcpSessionRequest request;
    request.cwd = "/project";
    request.trusted = false;
    contracts::policy::CommandPolicyConfig own;
    own.write_outside_workspace = "deny";
    request.policy = own;
    auto config = run_coroutine(acp_session(request, std::make_shared<const RunSettings>(settings),
                                            c, common::CancellationToken()));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->options.extra_prompt_section, std::string(kSharedBoardSection));
    EXPECT_EQ(config->options.workspace, fs::path("/project"));
    EXPECT_FALSE(config->options.trusted);
    // There is no parent policy in the variables, so the request's policy is used as it is.
    EXPECT_EQ(config->options.policy, own);
    EXPECT_EQ(config->limits.control->effort(), "High");  // checked against the listing
    ASSERT_TRUE(config->options.data_paths);
    // The session gets the data paths of the context, so later steps use the same folders as the
    // resolution did.
    EXPECT_EQ(config->options.data_paths->policy_file, paths_.policy_file);

    // Uses the same context, with project and state folder both set. The missing section therefore
    // comes from the way the session is opened and not from the variables.
    auto plain = run_coroutine(open_session(RunOptions::make("/w"), local_selection(),
                                            std::make_shared<const RunSettings>(), c,
                                            common::CancellationToken()));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->options.extra_prompt_section);  // console sessions never carry it
}

}  // namespace
}  // namespace brelk::code::options
