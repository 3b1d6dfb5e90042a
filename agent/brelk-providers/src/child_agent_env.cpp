#include "brelk/providers/child_agent_env.hpp"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <limits>

#include "brelk/common/text.hpp"

namespace brelk::providers::provider {

namespace {

namespace text = common::text;

constexpr std::string_view kProxy = "BRELK_CODE_PROXY";
constexpr std::string_view kToken = proxy_token_variable;
constexpr std::string_view kProvider = "BRELK_CODE_PARENT_PROVIDER";
constexpr std::string_view kRoute = "BRELK_CODE_PARENT_ROUTE";
constexpr std::string_view kModel = "BRELK_CODE_PARENT_MODEL";
constexpr std::string_view kEffort = "BRELK_CODE_PARENT_EFFORT";
constexpr std::string_view kContext = "BRELK_CODE_PARENT_CONTEXT";
constexpr std::string_view kReadOnly = "BRELK_CODE_PARENT_READ_ONLY";
constexpr std::string_view kLowIntegrity = "BRELK_CODE_PARENT_LOW_INTEGRITY";
constexpr std::string_view kCacheKey = "BRELK_CODE_CACHE_KEY";
constexpr std::string_view kTurnState = "BRELK_CODE_TURN_STATE";
constexpr std::string_view kParallelReads = "BRELK_CODE_PARENT_PARALLEL_READS";
constexpr std::string_view kPolicy = "BRELK_CODE_POLICY";
constexpr std::string_view kDepth = "BRELK_CODE_DEPTH";
constexpr std::string_view kSessions = "BRELK_CODE_SESSIONS";
constexpr std::string_view kProviders = "BRELK_CODE_PROVIDERS";

constexpr std::array<std::string_view, 16> kNames = {
    kProxy,        kToken,    kProvider,  kRoute,         kModel,  kEffort, kContext,  kReadOnly,
    kLowIntegrity, kCacheKey, kTurnState, kParallelReads, kPolicy, kDepth,  kSessions, kProviders};

bool blank(const std::optional<std::string>& value) { return !value || text::is_blank(*value); }

// An optional sign, then digits only; fits 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> trimmed_present(const EnvLookup& lookup, std::string_view name) {
    auto value = lookup(name);
    if (!value || text::is_blank(*value)) return std::nullopt;
    return std::string(text::trim(*value));
}

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// "http://" + loopback host + optional port; nothing for anything else.
std::optional<std::string> normalise_proxy_url(std::string_view value) {
    const auto parsed = boost::urls::parse_uri(value);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view url = *parsed;
    if (url.scheme_id() != boost::urls::scheme::http) return std::nullopt;
    std::string host;
    if (url.host_type() == boost::urls::host_type::ipv4) {
        const auto bytes = url.host_ipv4_address().to_bytes();
        if (bytes[0] != 127) return std::nullopt;
        host = url.host_ipv4_address().to_string();
    } else if (url.host_type() == boost::urls::host_type::ipv6) {
        if (!url.host_ipv6_address().is_loopback()) return std::nullopt;
        host = "[" + url.host_ipv6_address().to_string() + "]";
    } else {
        return std::nullopt;
    }
    std::string out = "http://" + host;
    if (url.has_port() && !url.port().empty() && url.port_number() != 80) {
        out += ":" + std::to_string(url.port_number());
    }
    return out;
}

}  // namespace

std::optional<std::string> find_env_ignoring_case(const EnvMap& environment,
                                                  std::string_view name) {
    for (const auto& [key, value] : environment)
        if (text::iequals_ascii(key, name)) return value;
    return std::nullopt;
}

void set_env_ignoring_case(EnvMap& environment, std::string_view name, std::string value) {
    for (auto& [key, old] : environment) {
        if (text::iequals_ascii(key, name)) {
            old = std::move(value);
            return;
        }
    }
    environment.emplace_back(std::string(name), std::move(value));
}

void apply_child_agent_env(const ChildAgentContext& c, EnvMap& env) {
    set_env_ignoring_case(env, kProxy, c.proxy_url);
    set_env_ignoring_case(env, kToken, c.token);
    set_env_ignoring_case(env, kProvider, c.provider);
    set_env_ignoring_case(env, kRoute, c.route);
    set_env_ignoring_case(env, kModel, c.model);

    std::optional<std::string> effort = c.effort_reader ? c.effort_reader() : std::nullopt;
    if (!effort) effort = c.effort;
    if (!blank(effort)) set_env_ignoring_case(env, kEffort, *effort);
    if (c.context && *c.context > 0)
        set_env_ignoring_case(env, kContext, std::to_string(*c.context));
    if (c.read_only) set_env_ignoring_case(env, kReadOnly, "1");
    if (c.low_integrity) set_env_ignoring_case(env, kLowIntegrity, "1");
    if (!blank(c.cache_key)) set_env_ignoring_case(env, kCacheKey, *c.cache_key);

    std::optional<std::string> turn_state =
        c.turn_state_reader ? c.turn_state_reader() : std::nullopt;
    if (!turn_state) turn_state = c.turn_state;
    if (!blank(turn_state)) set_env_ignoring_case(env, kTurnState, *turn_state);

    const ParallelReads parallel =
        c.parallel_reads_reader ? c.parallel_reads_reader() : c.parallel_reads;
    if (parallel != ParallelReads::Unset)
        set_env_ignoring_case(env, kParallelReads, parallel == ParallelReads::Yes ? "1" : "0");
    if (!blank(c.policy)) set_env_ignoring_case(env, kPolicy, *c.policy);
    set_env_ignoring_case(env, kDepth, std::to_string(c.depth));
    if (!blank(c.sessions)) set_env_ignoring_case(env, kSessions, *c.sessions);
    if (!blank(c.providers)) set_env_ignoring_case(env, kProviders, *c.providers);

    if (blank(c.path_dir)) return;
    const std::string& dir = *c.path_dir;
    std::string key = "PATH";
    std::string old_path;
    for (const auto& [name, value] : env) {
        if (text::iequals_ascii(name, "PATH")) {
            key = name;
            old_path = value;
            break;
        }
    }
    // Linux paths are case-sensitive: entries compare exactly, less trailing slashes.
    const std::string_view wanted = strip_trailing_slashes(dir);
    std::string_view rest = old_path;
    while (true) {
        const auto cut = rest.find(path_list_separator);
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty() && strip_trailing_slashes(part) == wanted) return;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    std::string value = old_path.empty() ? dir : dir + path_list_separator + old_path;
    set_env_ignoring_case(env, key, std::move(value));
}

std::optional<ChildAgentContext> read_parent_agent_env(const EnvLookup& lookup) {
    const auto proxy = lookup(kProxy);
    const auto token = lookup(kToken);
    if (blank(proxy) || blank(token)) return std::nullopt;
    auto url = normalise_proxy_url(text::trim(*proxy));
    if (!url) return std::nullopt;

    ChildAgentContext c;
    c.proxy_url = std::move(*url);
    c.token = std::string(text::trim(*token));

    const auto depth = lookup(kDepth);
    const auto parsed_depth = depth ? parse_i32(*depth) : std::nullopt;
    c.depth = parsed_depth && *parsed_depth >= 1 ? *parsed_depth : 1;
    if (const auto context = lookup(kContext)) {
        const auto parsed = parse_i32(*context);
        if (parsed && *parsed >= 1) c.context = parsed;
    }
    if (const auto parallel = lookup(kParallelReads)) {
        if (*parallel == "1") c.parallel_reads = ParallelReads::Yes;
        if (*parallel == "0") c.parallel_reads = ParallelReads::No;
    }
    c.provider = trimmed_present(lookup, kProvider).value_or("");
    c.model = trimmed_present(lookup, kModel).value_or("");
    c.route = trimmed_present(lookup, kRoute).value_or("default");
    c.effort = trimmed_present(lookup, kEffort);
    c.cache_key = trimmed_present(lookup, kCacheKey);
    c.turn_state = trimmed_present(lookup, kTurnState);
    c.policy = trimmed_present(lookup, kPolicy);
    c.sessions = trimmed_present(lookup, kSessions);
    c.providers = trimmed_present(lookup, kProviders);
    c.read_only = lookup(kReadOnly) == std::optional<std::string>("1");
    c.low_integrity = lookup(kLowIntegrity) == std::optional<std::string>("1");
    return c;
}

bool is_child_agent_variable(std::string_view name) {
    for (const auto known : kNames)
        if (text::iequals_ascii(known, name)) return true;
    return false;
}

std::string encode_route(std::string_view route) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : route) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string proxy_route_url(std::string_view proxy_url, std::string_view route,
                            std::string_view leaf) {
    std::string out(strip_trailing_slashes(proxy_url));
    out += "/providers/";
    out += encode_route(route);
    out += '/';
    out += leaf;
    return out;
}

}  // namespace brelk::providers::provider
