// Reading and validating command-policy documents.
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>
#include <system_error>

#include "brelk/common/json.hpp"
#include "brelk/contracts/policy.hpp"
#include "brelk/contracts/text.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::contracts::policy {
namespace {

using json = nlohmann::json;
using Failure = std::unexpected<std::string>;

std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + std::string(v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Failure invalid_type(const json& v, std::string_view expected, std::string_view field) {
    std::string m = "invalid type: " + type_name(v) + ", expected " + std::string(expected);
    if (!field.empty()) m += " (field `" + std::string(field) + "`)";
    return Failure(std::move(m));
}

// Typed field readers; `v` is the present value of `field`.
std::expected<bool, std::string> read_bool(const json& v, std::string_view field) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean", field);
    return v.get<bool>();
}

std::expected<std::string, std::string> read_string(const json& v, std::string_view field) {
    if (!v.is_string()) return invalid_type(v, "a string", field);
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_string(const json& v,
                                                                       std::string_view field) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return invalid_type(v, "a string or null", field);
    return std::optional<std::string>(v.get<std::string>());
}

std::expected<std::int32_t, std::string> read_i32(const json& v, std::string_view field) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return Failure("invalid value: integer `" + v.dump() + "`, expected i32 (field `" +
                           std::string(field) + "`)");
        return static_cast<std::int32_t>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<std::int32_t>::min() ||
            i > std::numeric_limits<std::int32_t>::max())
            return Failure("invalid value: integer `" + v.dump() + "`, expected i32 (field `" +
                           std::string(field) + "`)");
        return static_cast<std::int32_t>(i);
    }
    return invalid_type(v, "i32", field);
}

std::expected<std::vector<std::string>, std::string> read_string_list(const json& v,
                                                                      std::string_view field) {
    if (!v.is_array()) return invalid_type(v, "a sequence", field);
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return invalid_type(e, "a string", field);
        out.push_back(e.get<std::string>());
    }
    return out;
}

// A struct given as an object or as a positional array: yields the value of
// field `index` named `name`, or nullptr when absent.
class Fields {
  public:
    Fields(const json& v, std::string_view struct_name, std::size_t count)
        : v_(v), struct_name_(struct_name), count_(count) {}

    std::expected<void, std::string> check_shape() const {
        if (v_.is_object()) return {};
        if (!v_.is_array()) return invalid_type(v_, "struct " + std::string(struct_name_), "");
        if (v_.size() > count_)
            return Failure("invalid length " + std::to_string(v_.size()) +
                           ", expected fewer elements in array");
        return {};
    }

    const json* get(std::size_t index, const char* name) const {
        if (v_.is_object()) {
            const auto it = v_.find(name);
            return it == v_.end() ? nullptr : &*it;
        }
        return index < v_.size() ? &v_[index] : nullptr;
    }

    Failure missing(std::size_t index, const char* name) const {
        if (v_.is_object()) return Failure(std::string("missing field `") + name + "`");
        (void)index;
        return Failure("invalid length " + std::to_string(v_.size()) + ", expected struct " +
                       std::string(struct_name_) + " with " + std::to_string(count_) + " elements");
    }

  private:
    const json& v_;
    std::string_view struct_name_;
    std::size_t count_;
};

#define BRELK_TRY_ASSIGN(target, expr)                              \
    do {                                                            \
        auto brelk_r_ = (expr);                                     \
        if (!brelk_r_) return Failure(std::move(brelk_r_.error())); \
        target = std::move(*brelk_r_);                              \
    } while (false)

std::expected<CommandRule, std::string> map_command_rule(const json& v) {
    const Fields f(v, "CommandRule", 7);
    if (auto s = f.check_shape(); !s) return Failure(s.error());
    CommandRule r;
    const json* p = f.get(0, "pattern");
    if (!p) return f.missing(0, "pattern");
    BRELK_TRY_ASSIGN(r.pattern, read_string(*p, "pattern"));
    p = f.get(1, "action");
    if (!p) return f.missing(1, "action");
    BRELK_TRY_ASSIGN(r.action, read_string(*p, "action"));
    if ((p = f.get(2, "isRegex"))) BRELK_TRY_ASSIGN(r.is_regex, read_bool(*p, "isRegex"));
    if ((p = f.get(3, "scope"))) BRELK_TRY_ASSIGN(r.scope, read_string(*p, "scope"));
    if ((p = f.get(4, "enabled"))) BRELK_TRY_ASSIGN(r.enabled, read_bool(*p, "enabled"));
    if ((p = f.get(5, "id"))) BRELK_TRY_ASSIGN(r.id, read_opt_string(*p, "id"));
    if ((p = f.get(6, "label"))) BRELK_TRY_ASSIGN(r.label, read_opt_string(*p, "label"));
    return r;
}

std::expected<PathRule, std::string> map_path_rule(const json& v) {
    const Fields f(v, "PathRule", 7);
    if (auto s = f.check_shape(); !s) return Failure(s.error());
    PathRule r;
    const json* p = f.get(0, "pattern");
    if (!p) return f.missing(0, "pattern");
    BRELK_TRY_ASSIGN(r.pattern, read_string(*p, "pattern"));
    p = f.get(1, "access");
    if (!p) return f.missing(1, "access");
    BRELK_TRY_ASSIGN(r.access, read_string(*p, "access"));
    p = f.get(2, "action");
    if (!p) return f.missing(2, "action");
    BRELK_TRY_ASSIGN(r.action, read_string(*p, "action"));
    if ((p = f.get(3, "excludes"))) BRELK_TRY_ASSIGN(r.excludes, read_string_list(*p, "excludes"));
    if ((p = f.get(4, "enabled"))) BRELK_TRY_ASSIGN(r.enabled, read_bool(*p, "enabled"));
    if ((p = f.get(5, "id"))) BRELK_TRY_ASSIGN(r.id, read_opt_string(*p, "id"));
    if ((p = f.get(6, "label"))) BRELK_TRY_ASSIGN(r.label, read_opt_string(*p, "label"));
    return r;
}

template <class Rule, class Map>
std::expected<std::vector<Rule>, std::string> map_rules(const json& v, std::string_view field,
                                                        Map map) {
    if (!v.is_array()) return invalid_type(v, "a sequence", field);
    std::vector<Rule> out;
    for (const auto& e : v) {
        auto r = map(e);
        if (!r) return Failure(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

std::expected<CommandPolicyConfig, std::string> map_document(const json& v) {
    const Fields f(v, "CommandPolicyConfig", 7);
    if (auto s = f.check_shape(); !s) return Failure(s.error());
    CommandPolicyConfig c;
    const json* p = nullptr;
    if ((p = f.get(0, "schemaVersion")))
        BRELK_TRY_ASSIGN(c.schema_version, read_i32(*p, "schemaVersion"));
    if ((p = f.get(1, "enabled"))) BRELK_TRY_ASSIGN(c.enabled, read_bool(*p, "enabled"));
    if ((p = f.get(2, "writeOutsideWorkspace")))
        BRELK_TRY_ASSIGN(c.write_outside_workspace, read_string(*p, "writeOutsideWorkspace"));
    if ((p = f.get(3, "windowsLowIntegrityWriteSandbox")))
        BRELK_TRY_ASSIGN(c.windows_low_integrity_write_sandbox,
                         read_bool(*p, "windowsLowIntegrityWriteSandbox"));
    if ((p = f.get(4, "commands")))
        BRELK_TRY_ASSIGN(c.commands, map_rules<CommandRule>(*p, "commands", map_command_rule));
    if ((p = f.get(5, "paths")))
        BRELK_TRY_ASSIGN(c.paths, map_rules<PathRule>(*p, "paths", map_path_rule));
    if ((p = f.get(6, "hiddenEnv")))
        BRELK_TRY_ASSIGN(c.hidden_env, read_string_list(*p, "hiddenEnv"));
    return c;
}

#undef BRELK_TRY_ASSIGN

// Trims every entry, drops empty ones and duplicates (first wins): exact ones,
// or also those equal ignoring ASCII case.
std::vector<std::string> clean_list(const std::vector<std::string>& in,
                                    bool ignore_ascii_case = false) {
    std::vector<std::string> out;
    for (const auto& e : in) {
        const auto t = text::trim(e);
        if (t.empty()) continue;
        const auto same = [&](const std::string& kept) {
            return ignore_ascii_case ? text::ascii_iequals(kept, t) : kept == t;
        };
        if (std::find_if(out.begin(), out.end(), same) != out.end()) continue;
        out.emplace_back(t);
    }
    return out;
}

std::string lossy_display(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::string out;
    for (std::size_t pos = 0; pos < raw.size();)
        text::append_utf8(out, text::decode_next(raw, pos));
    return out;
}

// The parser's message without its library prefix, ending with the place.
std::string parse_message(const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    const auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
    const auto at = what.find("at line ");
    const auto colon = what.find(": ", at == std::string::npos ? 0 : at);
    if (at != std::string::npos && colon != std::string::npos) {
        std::string place = what.substr(at, colon - at);  // "at line L, column C"
        std::string problem = what.substr(colon + 2);
        return problem + " " + place;
    }
    return what;
}

// A policy is a few kilobytes; these bound what a wrong file can cost.
constexpr std::size_t kMaxPolicyBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxPolicyNesting = 64;

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes a descriptor on scope exit.
// The bytes of a regular file of at most kMaxPolicyBytes; otherwise the reason as text.
// A FIFO or a device is refused before anything is read from it.
std::expected<std::string, std::string> read_policy_bytes(const std::filesystem::path& path) {
    const platform::UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) return Failure(system_text(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Failure(system_text(errno));
    if (!S_ISREG(st.st_mode)) return Failure("Not a regular file");
    const std::string too_large =
        "File is larger than " + std::to_string(kMaxPolicyBytes / (1024 * 1024)) + " MiB";
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxPolicyBytes) return Failure(too_large);
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure(system_text(errno));
        }
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxPolicyBytes) return Failure(too_large);
        bytes.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

json lowercase_key_initials(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, v] : value.items()) {
            std::string k = key;
            if (!k.empty() && k[0] >= 'A' && k[0] <= 'Z') {
                k[0] = static_cast<char>(k[0] + 32);
                // The form already written in lower case wins over a folded one.
                if (value.contains(k)) continue;
            }
            out[k] = lowercase_key_initials(v);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& e : value) out.push_back(lowercase_key_initials(e));
        return out;
    }
    return value;
}

std::expected<std::string, std::string> normalize_action(std::string_view value,
                                                         std::string_view field) {
    const auto lowered = text::ascii_lowercase(text::trim(value));
    if (is_one_of(kActions, lowered)) return lowered;
    return Failure("Invalid " + std::string(field) + " '" + std::string(value) +
                   "'; expected allow, ask or deny.");
}

std::expected<CommandPolicyConfig, std::string> parse_command_policy(const json& value) {
    if (common::json::nests_deeper_than(value, kMaxPolicyNesting))
        return Failure("Invalid command policy object: nested deeper than " +
                       std::to_string(kMaxPolicyNesting) + " levels");
    const json folded = lowercase_key_initials(value);
    auto mapped = map_document(folded);
    if (!mapped) return Failure("Invalid command policy object: " + mapped.error());
    return normalize_and_validate(*mapped);
}

std::expected<CommandPolicyConfig, std::string> normalize_and_validate(
    const CommandPolicyConfig& config, const ValidationOptions& options) {
    CommandPolicyConfig c = config;

    if (c.schema_version != 1)
        return Failure("Unsupported policy schemaVersion " + std::to_string(c.schema_version) +
                       " (expected 1).");

    auto woa = normalize_action(c.write_outside_workspace, "WriteOutsideWorkspace");
    if (!woa) return Failure(woa.error());
    c.write_outside_workspace = *woa;

    for (auto& r : c.commands) {
        const auto pattern = text::trim(r.pattern);
        if (pattern.empty()) return Failure("Command policy rule pattern cannot be empty.");
        auto action = normalize_action(r.action, "commands.action");
        if (!action) return Failure(action.error());
        const auto scope_trimmed = text::trim(r.scope);
        std::string scope =
            scope_trimmed.empty() ? std::string("any") : text::ascii_lowercase(scope_trimmed);
        if (!is_one_of(kScopes, scope))
            return Failure("Invalid command scope '" + r.scope +
                           "'; expected any or outside_workspace.");
        if (r.is_regex) {
            const re2::RE2 re(re2::StringPiece(pattern.data(), pattern.size()), re2::RE2::Quiet);
            if (!re.ok())
                return Failure("Invalid regex pattern '" + std::string(pattern) +
                               "': " + re.error());
        }
        r.pattern = std::string(pattern);
        r.action = std::move(*action);
        r.scope = std::move(scope);
    }

    for (auto& r : c.paths) {
        const auto pattern = text::trim(r.pattern);
        if (pattern.empty()) return Failure("Path policy rule pattern cannot be empty.");
        const auto access = text::ascii_lowercase(text::trim(r.access));
        if (!is_one_of(kAccesses, access))
            return Failure("Invalid path access '" + r.access +
                           "'; expected read_write or write_only.");
        auto action = normalize_action(r.action, "paths.action");
        if (!action) return Failure(action.error());
        r.pattern = std::string(pattern);
        r.access = access;
        r.action = std::move(*action);
        r.excludes = clean_list(r.excludes);
    }

    c.hidden_env = clean_list(c.hidden_env, options.hidden_env_ignore_ascii_case);
    c.schema_version = 1;
    return c;
}

std::expected<CommandPolicyConfig, PolicyLoadError> load_policy_file(
    const std::filesystem::path& path) {
    const std::string display = lossy_display(path);
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || st.type() == std::filesystem::file_type::not_found)
        return std::unexpected(PolicyLoadError{PolicyLoadErrorKind::NotFound, display, {}});
    if (st.type() == std::filesystem::file_type::directory)
        return std::unexpected(
            PolicyLoadError{PolicyLoadErrorKind::ReadFailed, display,
                            std::make_error_code(std::errc::is_a_directory).message()});

    auto read = read_policy_bytes(path);
    if (!read)
        return std::unexpected(
            PolicyLoadError{PolicyLoadErrorKind::ReadFailed, display, read.error()});
    std::string bytes = std::move(*read);
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);

    json value;
    try {
        value = json::parse(bytes);
    } catch (const json::parse_error& e) {
        return std::unexpected(
            PolicyLoadError{PolicyLoadErrorKind::InvalidJson, display, parse_message(e)});
    } catch (const std::exception& e) {
        return std::unexpected(
            PolicyLoadError{PolicyLoadErrorKind::InvalidJson, display, e.what()});
    }
    if (value.is_null())
        return std::unexpected(PolicyLoadError{PolicyLoadErrorKind::Empty, display, {}});
    auto parsed = parse_command_policy(value);
    if (!parsed)
        return std::unexpected(
            PolicyLoadError{PolicyLoadErrorKind::Invalid, display, parsed.error()});
    return std::move(*parsed);
}

std::string PolicyLoadError::message() const {
    switch (kind) {
        case PolicyLoadErrorKind::NotFound:
            return "Policy file not found: " + path;
        case PolicyLoadErrorKind::Empty:
            return "Policy file is empty: " + path;
        case PolicyLoadErrorKind::ReadFailed:
            return "Failed to read policy file " + path + ": " + detail;
        case PolicyLoadErrorKind::InvalidJson:
            return "Invalid policy JSON in " + path + ": " + detail;
        case PolicyLoadErrorKind::Invalid:
            return detail;
    }
    return detail;
}

nlohmann::ordered_json to_json(const CommandPolicyConfig& c) {
    using oj = nlohmann::ordered_json;
    auto opt = [](const std::optional<std::string>& s) { return s ? oj(*s) : oj(nullptr); };
    oj commands = oj::array();
    for (const auto& r : c.commands) {
        oj o;
        o["pattern"] = r.pattern;
        o["action"] = r.action;
        o["isRegex"] = r.is_regex;
        o["scope"] = r.scope;
        o["enabled"] = r.enabled;
        o["id"] = opt(r.id);
        o["label"] = opt(r.label);
        commands.push_back(std::move(o));
    }
    oj paths = oj::array();
    for (const auto& r : c.paths) {
        oj o;
        o["pattern"] = r.pattern;
        o["access"] = r.access;
        o["action"] = r.action;
        o["excludes"] = r.excludes;
        o["enabled"] = r.enabled;
        o["id"] = opt(r.id);
        o["label"] = opt(r.label);
        paths.push_back(std::move(o));
    }
    oj doc;
    doc["schemaVersion"] = c.schema_version;
    doc["enabled"] = c.enabled;
    doc["writeOutsideWorkspace"] = c.write_outside_workspace;
    doc["windowsLowIntegrityWriteSandbox"] = c.windows_low_integrity_write_sandbox;
    doc["commands"] = std::move(commands);
    doc["paths"] = std::move(paths);
    doc["hiddenEnv"] = c.hidden_env;
    return doc;
}

}  // namespace brelk::contracts::policy
