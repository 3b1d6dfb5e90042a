// Resolution of a session's run options into its configuration.
#include "brelk/code/run_options.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <chrono>

#include "brelk/common/select.hpp"
#include "brelk/common/text.hpp"
#include "brelk/contracts/presets.hpp"
#include "brelk/platform/executable.hpp"
#include "brelk/providers/auth.hpp"
#include "brelk/providers/oauth.hpp"
#include "brelk/session/paths.hpp"

namespace brelk::code::options {
namespace {

namespace fs = std::filesystem;
namespace text = common::text;
namespace presets = contracts::presets;

constexpr std::string_view kForkNeedsParent = "--fork requires an active parent session.";
constexpr std::string_view kForkUnavailable =
    "Cannot fork: the parent session transcript is unavailable.";
constexpr std::string_view kNoModel = "Select a model with --model or OPENAI_MODEL.";
constexpr std::string_view kSignIn = "Sign in with your ChatGPT plan using brelk-code login.";
constexpr std::string_view kSignInExpired = "ChatGPT sign-in expired. Run brelk-code login.";
constexpr std::string_view kNoRefreshToken = "No refresh token available.";
constexpr std::string_view kSignInRevoked =
    "ChatGPT sign-in expired or was revoked. Run brelk-code login.";
constexpr std::string_view kReadOnlyParent =
    "Cannot disable --read-only inside a read-only parent session.";
// Fallback window in tokens for step 13, used when neither the settings, the parent nor the model
// listing gives a context size.
constexpr std::int32_t kDefaultContext = 131072;
// Upper bound on how long session start waits for a model listing in step 12. When it runs out,
// the budget falls back to kDefaultContext and the session still starts.
constexpr auto kListingLimit = std::chrono::seconds(5);

ProviderError run_options_input_error(std::string_view message) {
    return ProviderError::make_invalid_input(std::string(message));
}

// Sets auth_failure on top of a plain error, so a caller can tell a sign-in problem from other
// provider errors without reading the message text.
ProviderError sign_in_error(std::string_view message) {
    auto error = ProviderError::make(std::string(message));
    error.auth_failure = true;
    return error;
}

// Treats an absent value and a whitespace-only one alike, so a variable that is set but blank
// falls through to the next source in the model lookup.
bool is_blank(const std::optional<std::string>& value) { return !value || text::is_blank(*value); }

// Accepts exactly 32 hex digits in either case. A shorter name, or one with dashes as in the usual
// UUID text form, is turned down.
bool is_hex_id(std::string_view name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Step 2: the session folder that BRELK_SCRATCH names.
std::expected<ForkSource, ProviderError> find_fork_source(
    const std::optional<std::string>& scratch_value) {
    if (!scratch_value) return std::unexpected(run_options_input_error(kForkNeedsParent));
    const fs::path given(std::string(text::trim(*scratch_value)));
    if (given.empty() || !given.is_absolute())
        return std::unexpected(run_options_input_error(kForkNeedsParent));
    // From here on the path has the shape <session folder>/scratch, so its parent is the session
    // folder and the parent's last component is the session id. A value of
    // /s/0123456789abcdef0123456789abcdef/scratch gives that 32-digit id. The normalization is
    // lexical, and the two checks on disk follow below.
    const fs::path scratch(session::paths::dir_text(session::paths::absolute_lexical(given)));
    const fs::path parent = scratch.parent_path();
    const std::string id = parent.filename().string();
    // A root path has itself as its parent, which the middle test catches. A value with the wrong
    // shape is reported as an input error, while a well-shaped path that is no session folder gets
    // the "unavailable" error further down.
    if (parent.empty() || parent == scratch || !is_hex_id(id))
        return std::unexpected(run_options_input_error(kForkNeedsParent));
    // Comparing parent/"scratch" with the given folder makes sure the variable names the scratch
    // folder itself and not some other child of a session folder.
    if (!session::paths::same_dir(parent / "scratch", scratch) ||
        !session::session_files::is_session_dir(parent))
        return std::unexpected(ProviderError::make(std::string(kForkUnavailable)));
    return ForkSource{parent, id};
}

// Step 4: the connection through the parent's proxy.
std::expected<providers::ModelConnection, ProviderError> inherited_connection(
    const ConnectionSelection& selection, const ParentAgentEnv& parent, const EnvLookup& env) {
    std::optional<presets::ProviderPreset> preset;
    std::string route;
    // A provider that differs from the parent's must be a known preset, because the preset name
    // becomes the proxy route. With the same provider, or none given, the parent's own route is
    // kept, and there a missing preset is no error: the label just becomes "custom".
    if (selection.provider && !text::iequals_ascii(*selection.provider, parent.provider)) {
        preset = presets::find_preset_ignoring_case(*selection.provider);
        if (!preset) {
            return std::unexpected(
                run_options_input_error("Unknown provider. Choose " + presets::preset_names() +
                                        ", or use --base-url for another provider."));
        }
        route = std::string(preset->name);
    } else {
        route = parent.route;
        preset = presets::find_preset_ignoring_case(selection.provider ? *selection.provider
                                                                       : parent.provider);
    }
    const std::string label = preset ? std::string(preset->name) : std::string("custom");

    std::optional<std::string> model;
    // The first non-blank source wins: the explicit selection, then the parent's model, then
    // OPENAI_MODEL, then the preset's default. The parent's model counts only while the route is
    // unchanged, since a model name of one provider need not exist at another.
    if (!is_blank(selection.model)) {
        model = selection.model;
    } else if (route == parent.route && !text::is_blank(parent.model)) {
        model = parent.model;
    } else if (auto from_env = env("OPENAI_MODEL"); !is_blank(from_env)) {
        model = std::move(from_env);
    } else if (preset && preset->default_model && !text::is_blank(*preset->default_model)) {
        model = std::string(*preset->default_model);
    }
    if (!model) return std::unexpected(run_options_input_error(kNoModel));
    if (label == "yandex" && !model->starts_with("gpt://")) {
        if (auto folder = env("YANDEX_FOLDER_ID"); !is_blank(folder))
            model = "gpt://" + *folder + "/" + *model;
    }

    const std::string endpoint =
        providers::provider::proxy_route_url(parent.proxy_url, route, "inference");
    // The URL is put together from values the parent handed down, so a malformed proxy address is
    // reported here, as an input error, and not at the first model request.
    if (!boost::urls::parse_absolute_uri(endpoint))
        return std::unexpected(run_options_input_error("Invalid proxy endpoint URL."));

    providers::ModelConnection connection;
    connection.endpoint = endpoint;
    connection.model = *model;
    connection.provider_id = label;
    connection.route = route;
    // The bearer token is the parent's proxy token. No provider key is looked up on this path,
    // which is why step 5 takes it only when the selection names neither a base URL nor a key
    // variable.
    connection.authorizer =
        std::make_shared<providers::auth::ApiAuth>(providers::auth::ApiAuth::bearer(parent.token));
    connection.dialect = providers::provider::dialect_for(label);
    return connection;
}

// Step 6: the saved ChatGPT profile must be usable; a due token is refreshed.
boost::asio::awaitable<std::expected<void, ProviderError>> chatgpt_precheck(
    providers::ChatGptAccounts& accounts, common::CancellationToken cancel) {
    // The lock is held to the end of the coroutine, so load, token request and save form one unit
    // for everyone who takes the same lock. Letting go of it before the save could let two runs
    // spend the same refresh token or overwrite each other's profile.
    auto lock = co_await providers::accounts::lock_accounts(accounts, cancel);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    auto state = providers::accounts::load_accounts(accounts);
    if (!state) co_return std::unexpected(std::move(state.error()));
    if (!state->active) co_return std::unexpected(sign_in_error(kSignIn));
    // An active id without a profile and a profile without tokens get the same answer as no active
    // id at all: the user has to sign in.
    const auto it = state->profiles.find(*state->active);
    if (it == state->profiles.end() || !it->second.tokens)
        co_return std::unexpected(sign_in_error(kSignIn));
    auto& profile = it->second;
    // The scope is checked before any refresh, so a profile that lacks it fails without a network
    // call. The last line of the function repeats the check, because a refresh replaces the
    // tokens.
    if (auto scope = providers::auth::require_plan_scope(&*profile.tokens); !scope)
        co_return std::unexpected(std::move(scope.error()));

    const auto now = accounts.now();
    // Without a refresh token nothing can be renewed, so the access token is accepted up to its
    // very last moment. One that expires exactly now already counts as expired.
    if (!profile.tokens->refresh) {
        if (profile.tokens->expires <= now)
            co_return std::unexpected(sign_in_error(kSignInExpired));
        co_return std::expected<void, ProviderError>{};
    }
    // A token is renewed once it has 60 seconds or less to live, so it does not run out just after
    // the check. With 61 seconds left it is used as it is, and with 60 it is refreshed.
    if (profile.tokens->expires > now + std::chrono::seconds(60))
        co_return std::expected<void, ProviderError>{};

    const auto codex = presets::find_preset("codex");
    const std::string resource =
        codex && codex->base_url ? std::string(*codex->base_url) : std::string();
    // This is a copy and not a reference, because profile.tokens is reset or overwritten after the
    // request while token_request is given the old tokens by pointer. The copy lives in the
    // coroutine frame and so stays valid across the co_await.
    const providers::ChatGptTokens previous = *profile.tokens;
    if (!previous.refresh)
        co_return std::unexpected(ProviderError::make(std::string(kNoRefreshToken)));
    const providers::oauth::FormParameters form = {{"grant_type", "refresh_token"},
                                                   {"client_id", profile.client_id},
                                                   {"refresh_token", *previous.refresh},
                                                   {"resource", resource}};
    auto outcome = co_await providers::oauth::token_request(accounts, form, &previous, cancel);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    // Dropping the tokens and saving before the error is returned means that the next start stops
    // at the missing-tokens check above and does not send the dead refresh token again. If the
    // save itself fails, that error is reported in place of the revoked one.
    if (std::holds_alternative<providers::oauth::Revoked>(*outcome)) {
        profile.tokens.reset();
        if (auto saved = providers::accounts::save_accounts(accounts, *state, false); !saved)
            co_return std::unexpected(std::move(saved.error()));
        co_return std::unexpected(sign_in_error(kSignInRevoked));
    }
    profile.tokens = std::get<providers::ChatGptTokens>(std::move(*outcome));
    // The new tokens are written before their scope is checked, so they are kept on disk even when
    // the final check turns this session down.
    if (auto saved = providers::accounts::save_accounts(accounts, *state, false); !saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return providers::auth::require_plan_scope(&*profile.tokens);
}

// Step 15: whether a ChatGPT profile is signed in; trouble counts as no.
boost::asio::awaitable<bool> chatgpt_signed_in(
    const std::shared_ptr<providers::ChatGptAccounts>& accounts, const fs::path& chatgpt_dir,
    common::CancellationToken cancel) {
    if (!accounts) co_return false;
    std::error_code ec;
    // The error_code overloads turn a file system error into "not there" instead of an exception.
    // With neither file present the account code is not called at all.
    const bool saved = fs::exists(chatgpt_dir / "accounts.json", ec) ||
                       fs::exists(chatgpt_dir / "accounts.dat", ec);
    if (!saved) co_return false;
    auto ready = co_await providers::accounts::active_account_ready(*accounts, cancel);
    // An error and a plain "not ready" both come out as false, because this answer only feeds the
    // list of configured providers.
    co_return ready&&* ready;
}

// Builds a list such as "a, b" with the session's own provider first, followed by the presets
// whose credentials are found, in preset order. Names go through add_unique_name, so the session's
// provider does not show up a second time when its preset is reached.
boost::asio::awaitable<std::optional<std::string>> configured_providers(
    const std::string& provider_name, const ResolveContext& context, const fs::path& chatgpt_dir,
    common::CancellationToken cancel) {
    std::vector<std::string> names;
    if (!text::is_blank(provider_name) && provider_name != "custom")
        providers::options::add_unique_name(names, provider_name);
    // Remembers the sign-in answer, so the account check runs at most once however many presets
    // rely on it, and not at all when none does.
    std::optional<bool> signed_in;
    for (const auto& preset : presets::all_presets()) {
        bool counts = false;
        if (preset.account_sign_in) {
            if (!signed_in)
                signed_in = co_await chatgpt_signed_in(context.accounts, chatgpt_dir, cancel);
            counts = *signed_in;
        } else if (preset.api_key_env) {
            counts = providers::options::env_present(preset.api_key_env,
                                                     preset.second_credential_env, context.env);
            // A preset without a fixed base URL cannot be reached with a key alone. If it names an
            // extra setting, that setting or its fallback has to be present too before the
            // provider counts as configured.
            if (counts && !preset.base_url && preset.extra_setting_env) {
                counts = providers::options::env_present(
                    preset.extra_setting_env, preset.extra_setting_fallback_env, context.env);
            }
        }
        if (counts) providers::options::add_unique_name(names, preset.name);
    }
    if (names.empty()) co_return std::nullopt;
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    co_return joined;
}

// Turns a failed listing into an empty value, since step 12 treats "no listing" and "listing
// failed" alike and goes on with the default budget.
boost::asio::awaitable<std::optional<ModelListing>> listing_or_nothing(
    std::shared_ptr<ListingCache> cache, ConnectionSelection selection, ListModelsFn list_models,
    common::CancellationToken cancel) {
    auto listing = co_await shared_listing(std::move(cache), std::move(selection),
                                           std::move(list_models), std::move(cancel));
    if (!listing) co_return std::nullopt;
    co_return std::move(*listing);
}

// A coroutine of its own, so the provider's copy of the basis outlives no call.
boost::asio::awaitable<std::expected<ChildAgentEnv, ProviderError>> child_env_task(
    ChildEnvBasis basis, ChildEnvRequest request) {
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    co_return prepare_child_env(basis, request, executor);
}

}  // namespace

ConnectionSelection selection_of(const RunSettings& settings) {
    ConnectionSelection selection;
    selection.provider = settings.provider;
    selection.base_url = settings.base_url;
    selection.model = settings.model;
    selection.api_key_env = settings.api_key_env;
    selection.allow_http = settings.allow_http;
    return selection;
}

// Wires up the process-wide services that session resolution draws on. The accounts object is
// shared by the pre-check, the sign-in probe and the authorizer, so they all work on the same one.
std::shared_ptr<ResolveContext> process_resolve_context(const AgentPaths& paths, EnvLookup env) {
    auto context = std::make_shared<ResolveContext>();
    context->data_paths = paths.data;
    context->env = std::move(env);
    context->http = providers::http_client::build_client(std::nullopt);
    providers::ChatGptAccounts::Settings accounts;
    accounts.folder = paths.data.chatgpt_dir;
    const auto accounts_http = providers::http_client::build_client(std::chrono::seconds(30));
    accounts.http = accounts_http;
    context->accounts = std::make_shared<providers::ChatGptAccounts>(std::move(accounts));
    context->chatgpt_authorizer = std::make_shared<providers::ChatGptAuthorizer>(context->accounts);
    context->prices = std::make_shared<providers::prices::PriceList>(
        providers::provider::service_url(providers::prices::default_price_list_url, context->env),
        accounts_http);
    // The closures hold the individual services and not the context. They are stored inside the
    // context, so capturing its shared_ptr would form a cycle and it would never be freed.
    context->list_models = [http = context->http, env = context->env,
                            authorizer = context->chatgpt_authorizer](
                               ConnectionSelection selection, common::CancellationToken cancel) {
        return providers::model_list::list_models({http, env, authorizer, {}}, std::move(selection),
                                                  std::move(cancel));
    };
    context->start_proxy =
        [http = context->http, env = context->env, authorizer = context->chatgpt_authorizer](
            const ProxyStartRequest& request) -> std::expected<ProxyLease, ProviderError> {
        providers::proxy::ProxyServices services;
        services.parent_connection = *request.connection;
        services.parent_selection = request.selection;
        services.environment = {http, env, authorizer, {}};
        services.on_usage = request.usage;
        auto handle = providers::proxy::start(request.executor, std::move(services));
        if (!handle) return std::unexpected(std::move(handle.error()));
        auto kept = std::make_shared<providers::proxy::ProxyHandle>(std::move(*handle));
        // The lease carries the shared handle next to the URL and token, so the handle lives for
        // as long as someone keeps the lease or a copy of it.
        return ProxyLease{kept->url(), kept->token(), kept};
    };
    context->program = platform::executable_path();
    return context;
}

RunOptions RunOptions::make(fs::path workspace) {
    RunOptions options;
    options.workspace = std::move(workspace);
    return options;
}

// Hands out a copy made under the lock, so the caller can go on reading it while another thread
// puts a new listing.
std::optional<ModelListing> ListingCache::get() const {
    const std::lock_guard lock(mutex_);
    return listing_;
}

void ListingCache::put(ModelListing listing) {
    const std::lock_guard lock(mutex_);
    listing_ = std::move(listing);
}

ModelControl::ModelControl(providers::model_list::EffortLoader levels)
    : loader_(std::move(levels)) {}

// A failure to load the levels comes back as an empty list, the same as a model that offers none,
// so callers cannot tell the two apart.
boost::asio::awaitable<std::vector<std::string>> ModelControl::cached_levels(
    common::CancellationToken cancel) {
    auto levels =
        co_await providers::model_list::allowed_efforts(loader_, cache_, std::move(cancel));
    if (!levels) co_return std::vector<std::string>{};
    co_return std::move(*levels);
}

// True means the level was accepted. A level that was turned down and an error during the lookup
// both give false.
boost::asio::awaitable<bool> ModelControl::select_effort(std::string level,
                                                         common::CancellationToken cancel) {
    auto chosen = co_await providers::model_list::select_effort(std::move(level), effort_, loader_,
                                                                cache_, std::move(cancel));
    co_return chosen&&* chosen;
}

std::optional<std::string> ModelControl::effort() const { return effort_.get(); }

void ModelControl::set_effort(std::optional<std::string> effort) { effort_.set(std::move(effort)); }

boost::asio::awaitable<std::expected<ModelListing, ProviderError>> shared_listing(
    std::shared_ptr<ListingCache> cache, ConnectionSelection selection, ListModelsFn list_models,
    common::CancellationToken cancel) {
    // An "unreachable" listing is neither served from the cache nor stored in it, so a short
    // network outage is retried on the next call. Other statuses, such as "no-list", are kept for
    // the life of the cache. The caller still receives an unreachable listing and can act on its
    // status.
    if (auto cached = cache->get(); cached && cached->status != "unreachable")
        co_return std::move(*cached);
    if (!list_models)
        co_return std::unexpected(ProviderError::make("Model listing is not available."));
    auto fresh = co_await list_models(std::move(selection), std::move(cancel));
    if (fresh && fresh->status != "unreachable") cache->put(*fresh);
    co_return fresh;
}

// Picks the effort levels for the connection's model, going from the listing's own data to the
// provider's defaults. The parameters are taken by value because the coroutine can suspend; the
// provider view below points into *connection, which the frame's shared_ptr keeps alive.
boost::asio::awaitable<std::vector<std::string>> effort_levels(
    std::shared_ptr<const providers::ModelConnection> connection,
    std::shared_ptr<ListingCache> cache, ConnectionSelection selection, ListModelsFn list_models,
    common::CancellationToken cancel) {
    if (!connection || !connection->supports_effort()) co_return std::vector<std::string>{};
    auto listing = co_await shared_listing(std::move(cache), std::move(selection),
                                           std::move(list_models), std::move(cancel));
    if (!listing) co_return std::vector<std::string>{};
    // Plan connections use the "codex" defaults whatever their provider_id says.
    const bool plan = connection->dialect && connection->dialect->chatgpt_plan();
    const std::optional<std::string_view> provider =
        plan ? std::optional<std::string_view>("codex")
             : std::optional<std::string_view>(connection->provider_id);
    const auto defaults = [&] { return providers::presets::default_effort_levels(provider); };
    // These three statuses say nothing about the model, so the provider's defaults stand in. Any
    // other status than "ok" yields no levels.
    if (listing->status != "ok") {
        if (listing->status == "no-list" || listing->status == "no-api" ||
            listing->status == "unreachable")
            co_return defaults();
        co_return std::vector<std::string>{};
    }
    // With an "ok" listing there are three outcomes. An entry for the model is used as it is, even
    // if empty. A model that is listed without an entry gets no levels. A model the listing does
    // not mention gets the defaults.
    if (const auto it = listing->effort_levels.find(connection->model);
        it != listing->effort_levels.end())
        co_return it->second;
    if (std::find(listing->models.begin(), listing->models.end(), connection->model) !=
        listing->models.end())
        co_return std::vector<std::string>{};
    co_return defaults();
}

boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> resolve_run_options(
    RunOptions options, ConnectionSelection selection, std::optional<std::string> effort_override,
    std::shared_ptr<const RunSettings> settings_ptr, std::shared_ptr<const ResolveContext> context,
    common::CancellationToken cancel, bool signin_check) {
    // Both references point into objects held by the shared_ptr parameters, which live in the
    // coroutine frame, so they stay valid across each co_await below.
    const RunSettings& settings = *settings_ptr;
    const EnvLookup& env = context->env;

    // 1. Parent.
    const std::optional<ParentAgentEnv> parent = providers::provider::read_parent_agent_env(env);
    std::optional<std::string> parent_scratch;
    if (parent) parent_scratch = env("BRELK_SCRATCH");

    // 2. Fork.
    std::optional<ForkSource> fork_source;
    if (options.fork) {
        auto found = find_fork_source(env("BRELK_SCRATCH"));
        if (!found) co_return std::unexpected(std::move(found.error()));
        fork_source = std::move(*found);
    }

    // 3-5. Connection.
    const bool inherits = parent && !selection.base_url && !selection.api_key_env;
    std::expected<providers::ModelConnection, ProviderError> resolved =
        inherits ? inherited_connection(selection, *parent, env)
                 : providers::provider::resolve_connection(selection, env,
                                                           context->chatgpt_authorizer, false);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    const auto connection =
        std::make_shared<const providers::ModelConnection>(std::move(*resolved));

    // 6. ChatGPT-plan pre-check.
    if (!inherits && signin_check && connection->provider_id == "codex") {
        if (!context->accounts) co_return std::unexpected(sign_in_error(kSignIn));
        auto checked = co_await chatgpt_precheck(*context->accounts, cancel);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }

    // 7. Read-only.
    std::optional<bool> read_only = settings.read_only;
    // Read-only can only be tightened below a read-only parent: an unset or true setting becomes
    // true, and an explicit false is an error instead of being silently overridden.
    if (parent && parent->read_only) {
        if (read_only && !*read_only)
            co_return std::unexpected(run_options_input_error(kReadOnlyParent));
        read_only = true;
    }

    // 8. Provider name and whether the connection is the parent's.
    const std::string provider_name =
        connection->provider_id.empty() ? std::string("codex") : connection->provider_id;
    // The inherits test comes first and guards the parent-> accesses. Code further down that tests
    // same_as_parent dereferences parent on the strength of it, so a true value must go on
    // implying that a parent exists.
    const bool same_as_parent = inherits && text::iequals_ascii(provider_name, parent->provider) &&
                                connection->model == parent->model;

    // 9. Initial effort.
    std::optional<std::string> initial_effort;
    // A trusted override is taken without checking, except "default", which leaves the effort
    // unset. An untrusted one waits for step 14 and still blocks the parent's effort from being
    // inherited. With no override, the parent's effort applies only if provider and model match.
    if (effort_override && settings.trusted_effort) {
        if (!text::iequals_ascii(*effort_override, "default")) initial_effort = effort_override;
    } else if (!effort_override && same_as_parent) {
        initial_effort = parent->effort;
    }

    // 10. Fork inheritance.
    std::optional<std::string> cache_key;
    std::optional<std::string> turn_state;
    // The cache key and turn state belong to the parent's conversation with one model, so a fork
    // onto another model or connection starts without them. If the parent had no key, its session
    // id serves as one.
    if (fork_source && same_as_parent) {
        cache_key = parent->cache_key ? parent->cache_key
                                      : std::optional<std::string>(fork_source->parent_session_id);
        turn_state = parent->turn_state;
    }
    const bool allow_parallel_reads = !(
        fork_source && parent && parent->parallel_reads == providers::provider::ParallelReads::No);

    // 11. Budgets.
    if (settings.context_cap && *settings.context_cap < 1)
        co_return std::unexpected(run_options_input_error("--context-cap must be positive."));
    if (settings.provider_context && *settings.provider_context < 1)
        co_return std::unexpected(run_options_input_error("--provider-context must be positive."));
    std::optional<std::int64_t> provider_context = settings.provider_context;
    // The parent's window is used only if the user gave no size and the model is the same. It also
    // spares the listing request in step 12.
    if (!settings.context_tokens && !provider_context && same_as_parent && parent->context &&
        *parent->context > 0)
        provider_context = *parent->context;

    // 12. Model control and listing.
    const auto cache = std::make_shared<ListingCache>();
    const ListModelsFn list_models = context->list_models;
    // The control lives on in the session's limits after this coroutine has ended, so the closure
    // captures everything by value. It shares the cache with the listing below, so a usable
    // listing fetched there also answers the first effort query.
    const auto control = std::make_shared<ModelControl>(
        [connection, cache, selection, list_models](common::CancellationToken token) {
            return effort_levels(connection, cache, selection, list_models, std::move(token));
        });
    control->set_effort(initial_effort);
    if (!settings.context_tokens && !provider_context && list_models) {
        auto listing = co_await common::with_limit(
            listing_or_nothing(cache, selection, list_models, cancel),
            std::optional<common::Duration>(kListingLimit), cancel.child());
        // There are two layers to unwrap: the outer one is empty when with_limit delivered no
        // result, the inner one when the listing failed. Either way provider_context stays unset.
        if (listing && *listing) {
            if (const auto it = (*listing)->contexts.find(connection->model);
                it != (*listing)->contexts.end())
                provider_context = it->second;
        }
    }

    // 13. Context budget and limits.
    std::int64_t budget = 0;
    // An explicit token count wins and ignores the cap. Otherwise a window of 200000 with a cap of
    // 50000 gives 50000, and an unknown window without a cap gives 131072.
    if (settings.context_tokens) {
        budget = *settings.context_tokens;
    } else {
        budget = provider_context.value_or(kDefaultContext);
        if (settings.context_cap) budget = std::min<std::int64_t>(budget, *settings.context_cap);
    }
    // Clamped to the largest 32-bit signed value, because the budget is narrowed to int32 in the
    // next statement: 3000000000 becomes 2147483647 and does not wrap.
    budget = std::min<std::int64_t>(budget, 2147483647);
    RunLimits limits{provider_name,
                     connection->model,
                     settings.max_turns,
                     settings.max_seconds,
                     static_cast<std::int32_t>(budget),
                     control};
    {
        session::run_limits::RunLimits check;
        check.model = limits.model;
        check.max_turns = limits.max_turns;
        if (limits.max_seconds) check.max_seconds = static_cast<std::uint32_t>(*limits.max_seconds);
        check.context_tokens = limits.context_budget;
        if (auto ok = session::run_limits::check_run_limits(check); !ok)
            co_return std::unexpected(run_options_input_error(ok.error()));
    }

    // 14. Effort check.
    if (effort_override && !settings.trusted_effort)
        co_await control->select_effort(*effort_override, cancel);

    // 15. Configured providers.
    const fs::path chatgpt_dir =
        options.data_paths ? options.data_paths->chatgpt_dir : context->data_paths.chatgpt_dir;
    std::optional<std::string> providers_text;
    if (inherits) {
        providers_text = parent->providers;
    } else {
        providers_text =
            co_await configured_providers(provider_name, *context, chatgpt_dir, cancel);
    }

    // 16. Policy, protected paths and the completed options.
    const std::optional<fs::path> agent_policy_file =
        options.data_paths ? options.data_paths->policy_file : context->data_paths.policy_file;
    std::optional<contracts::policy::CommandPolicyConfig> parent_policy;
    if (parent && parent->policy) parent_policy = decode_parent_policy(*parent->policy);
    auto policy =
        effective_policy(std::move(options.policy), settings, agent_policy_file, parent_policy);
    if (!policy) co_return std::unexpected(ProviderError::make(std::move(policy.error())));
    // A list that the caller has already filled is kept. Only an empty one is replaced with the
    // defaults derived from settings and environment.
    if (options.protected_policy_paths.empty())
        options.protected_policy_paths = protected_policy_paths(settings, agent_policy_file, env);
    if (options.protected_folders.empty()) options.protected_folders = protected_folders(env);
    options.archive = settings.archive;
    options.log_level = settings.log_level;
    options.read_only = read_only;
    options.parent_read_only = parent && parent->read_only;
    options.parent_low_integrity = parent && parent->low_integrity;
    options.fork_shares_parent_model = options.fork && same_as_parent;
    options.cache_key = std::move(cache_key);
    options.turn_state = std::move(turn_state);
    options.allow_parallel_reads = allow_parallel_reads;
    options.configured_providers = providers_text;
    // A top-level session has depth 0. Anything under a parent is at least 1, even when the
    // parent's environment reports 0 or less.
    options.depth = parent ? static_cast<std::uint32_t>(std::max(parent->depth, 1)) : 0;
    // Changes the environment of this process and reads *policy, so it has to come before the next
    // line moves the policy away.
    withdraw_hidden_variables(*policy);
    options.policy = std::move(*policy);
    options.fork_source = std::move(fork_source);

    // 17. Usage sinks: the parent's proxy and the usage log.
    std::optional<providers::usage::ParentProxy> usage_parent;
    // Depends on the parent and not on inherits, so usage is passed to the parent's proxy even
    // when the session talks to a provider of its own.
    if (parent) usage_parent = providers::usage::ParentProxy{parent->proxy_url, parent->token};
    auto usage_sink = providers::usage::usage_sink(usage_parent, env, context->http);

    // 18. Model client and child environment.
    SessionConfig config;
    providers::SendSettings send;
    send.backoff_base = std::chrono::seconds(2);
    send.idle_limit = std::chrono::seconds(120);
    send.refused_body_limit = std::chrono::seconds(5);
    send.max_retries = 3;
    std::shared_ptr<providers::ModelClient> client =
        std::make_shared<providers::HttpModelClient>(*connection, send, context->http);
    // The pricing client wraps the HTTP client and takes over its pointer. Without a price list
    // the bare HTTP client is used.
    if (context->prices) {
        client = std::make_shared<providers::CostEstimatingClient>(
            connection->provider_id, std::move(client), context->prices);
    }
    config.model = std::move(client);
    config.provider_label = connection->provider_id;
    config.key_variable = connection->key_variable;
    config.connection = connection;
    config.parent_scratch = std::move(parent_scratch);
    // Copies limits and options.policy, so it must be built after the policy is final and before
    // both objects are moved into the config below. The parent is passed on only when the
    // connection is inherited.
    ChildEnvBasis basis{connection,     selection,      limits, inherits ? parent : std::nullopt,
                        providers_text, options.policy, context};
    // Each call copies the stored basis into the new coroutine, so the function can be called
    // again and a suspended call does not depend on the config staying alive.
    config.child_env = [basis = std::move(basis)](ChildEnvRequest request) {
        return child_env_task(basis, std::move(request));
    };
    config.options = std::move(options);
    config.limits = std::move(limits);
    config.usage_sink = std::move(usage_sink);
    co_return config;
}

}  // namespace brelk::code::options

namespace brelk::code::options {

// Passes no effort override, so the starting effort can only come from a parent with the same
// provider and model. The ChatGPT sign-in check is on.
boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> open_session(
    RunOptions options, ConnectionSelection selection, std::shared_ptr<const RunSettings> settings,
    std::shared_ptr<const ResolveContext> context, common::CancellationToken cancel) {
    co_return co_await resolve_run_options(std::move(options), std::move(selection), std::nullopt,
                                           std::move(settings), std::move(context),
                                           std::move(cancel), true);
}

boost::asio::awaitable<std::expected<SessionConfig, ProviderError>> acp_session(
    AcpSessionRequest request, std::shared_ptr<const RunSettings> settings,
    std::shared_ptr<const ResolveContext> context, common::CancellationToken cancel) {
    RunOptions options =
        acp_session_options(std::move(request.cwd), context->data_paths, std::move(request.skills),
                            std::move(request.policy), request.trusted, context->env);
    ConnectionSelection selection = selection_of(*settings);
    // The effort is copied out while settings is still held here, since the pointer is handed over
    // in the call below. Passing it as an override makes step 9 or step 14 handle it, depending on
    // trusted_effort.
    std::optional<std::string> effort = settings->effort;
    co_return co_await resolve_run_options(std::move(options), std::move(selection),
                                           std::move(effort), std::move(settings),
                                           std::move(context), std::move(cancel), true);
}

}  // namespace brelk::code::options
