#include "brelk/flow_engine/procs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <utility>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/flow_engine/templates.hpp"
#include "brelk/flow_engine/web.hpp"
#include "child_environment.hpp"
#include "text_fields.hpp"

namespace brelk::flow::procs {
namespace {

namespace text = common::text;
using nlohmann::json;

constexpr std::uint32_t kMaxTimeoutSeconds = 2'147'483;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string timeout_text_error(std::string_view given) {
    return "timeoutSeconds must be a non-negative integer, got '" + std::string(given) + "'";
}

// An existing folder that is not itself a link to one; "x/" and "x/." name x.
bool is_plain_directory(const std::string& path) {
    std::string named = std::filesystem::path(path).lexically_normal().string();
    while (named.size() > 1 && named.ends_with('/')) named.pop_back();
    struct stat st {};
    return ::lstat(named.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::optional<std::string>> existing_folder(std::optional<std::string_view> input,
                                                   std::optional<std::string_view> base,
                                                   std::string_view what) {
    if (!input || text::is_blank(*input)) return std::optional<std::string>();
    auto path = resolve_path(*input, base);
    if (!is_plain_directory(path))
        return fail(ErrorKind::NotFound, std::string(what) + " not found: " + path);
    return std::optional<std::string>(std::move(path));
}

std::string exit_text(std::string_view label, std::int32_t code) {
    return std::string(label) + " exited with code " + std::to_string(code);
}

std::string timed_out_text(std::string_view label, std::uint32_t seconds) {
    return std::string(label) + " timed out after " + std::to_string(seconds) + "s";
}

}  // namespace

Result<std::uint32_t> read_timeout_seconds(std::string_view input) {
    const auto trimmed = text::trim(input);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fail(ErrorKind::Input, timeout_text_error(input));
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fail(ErrorKind::Input, timeout_text_error(input));
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
            return fail(ErrorKind::Input, timeout_text_error(input));
        }
        value = value * 10 + (c - '0');
    }
    if (negative && value != 0) return fail(ErrorKind::Input, timeout_text_error(input));
    if (value > kMaxTimeoutSeconds) {
        return fail(ErrorKind::Input,
                    "timeoutSeconds too large (max " + std::to_string(kMaxTimeoutSeconds) + ")");
    }
    return static_cast<std::uint32_t>(value);
}

Result<bool> read_flag(std::string_view input, std::string_view parameter) {
    const std::string lowered = text::ascii_lower(text::trim(input));
    if (lowered == "true") return true;
    if (lowered == "false") return false;
    return fail(ErrorKind::Input,
                std::string(parameter) + " must be 'true' or 'false', got '" + lowered + "'");
}

Result<EnvironmentMap> read_env(std::optional<std::string_view> env,
                                std::optional<std::string_view> secret_env,
                                const CredentialSources& credentials) {
    EnvironmentMap environment;
    if (env) {
        for (const auto& line : web::split_lines(*env)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                return fail(ErrorKind::Input,
                            "invalid env line (expected NAME=value): '" + line + "'");
            }
            const auto name = text::trim(std::string_view(line).substr(0, equals));
            if (name.empty())
                return fail(ErrorKind::Input, "invalid env line (empty name): '" + line + "'");
            environment.insert_or_assign(std::string(name), line.substr(equals + 1));
        }
    }
    if (secret_env) {
        for (const auto& line : web::split_lines(*secret_env)) {
            const auto equals = line.find('=');
            const auto name = text::trim(std::string_view(line).substr(0, equals));
            const auto reference = equals == std::string::npos
                                       ? std::string_view()
                                       : text::trim(std::string_view(line).substr(equals + 1));
            if (equals == std::string::npos || name.empty() || reference.empty()) {
                return fail(ErrorKind::Input,
                            "invalid secretEnv line (expected NAME=secretRef): '" + line + "'");
            }
            auto secret = web::lookup_credential(credentials, reference);
            if (!secret) return std::unexpected(secret.error());
            environment.insert_or_assign(std::string(name), std::move(*secret));
        }
    }
    return environment;
}

std::vector<std::string> secret_values(const EnvironmentMap& environment,
                                       std::optional<std::string_view> secret_env) {
    std::vector<std::string> secrets;
    if (!secret_env) return secrets;
    for (const auto& line : web::split_lines(*secret_env)) {
        const auto name = text::trim(std::string_view(line).substr(0, line.find('=')));
        if (const auto found = environment.find(name); found != environment.end())
            secrets.push_back(found->second);
    }
    return secrets;
}

std::vector<std::string> env_file_lines(const EnvironmentMap& environment) {
    return nodes::key_value_lines(environment);
}

std::string resolve_path(std::string_view path, std::optional<std::string_view> base) {
    if (text::is_blank(path) || path.starts_with('/') || !base || base->empty())
        return std::string(path);
    return (std::filesystem::path(*base) / std::filesystem::path(path)).string();
}

Result<std::optional<std::string>> resolve_workdir(std::optional<std::string_view> input,
                                                   std::optional<std::string_view> base) {
    return existing_folder(input, base, "working directory");
}

Result<std::optional<std::string>> resolve_repository(std::optional<std::string_view> input,
                                                      std::optional<std::string_view> base) {
    return existing_folder(input, base, "repository");
}

std::string tail_chars(std::string_view input, std::size_t count) {
    return text::tail_utf16(input, count);
}

std::string redact(std::string_view input, std::optional<std::string_view> secret) {
    if (!secret || secret->empty()) return std::string(input);
    return detail::replace_all(input, *secret, "***");
}

std::string redact_all(std::string input, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) input = redact(input, secret);
    return input;
}

LineSink masked_sink(LineSink sink, std::vector<std::string> secrets) {
    std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
    if (!sink || secrets.empty()) return sink;
    return [sink = std::move(sink), secrets = std::move(secrets)](bool is_stderr,
                                                                  std::string_view line) {
        sink(is_stderr, redact_all(std::string(line), secrets));
    };
}

NodeOutcome masked_failure(NodeOutcome outcome, const std::vector<std::string>& secrets) {
    if (outcome.error) outcome.error = redact_all(std::move(*outcome.error), secrets);
    return outcome;
}

NodeOutcome command_outcome(std::string_view label, std::uint32_t timeout_seconds,
                            bool fail_on_nonzero, ProcessResult result,
                            std::optional<std::string_view> secret, bool parse_json) {
    std::string err =
        runtime::truncation_note(std::move(result.stderr_text), result.stderr_truncated, "stderr");
    if (result.timed_out) return NodeOutcome::failed(timed_out_text(label, timeout_seconds));
    if (result.exit_code != 0 && fail_on_nonzero) {
        std::string message = exit_text(label, result.exit_code);
        if (!text::is_blank(err)) message += ": " + tail_chars(err, kErrorTail);
        return NodeOutcome::failed(redact(message, secret));
    }
    NodeOutcome outcome;
    // The json port carries the parsed value, masked like stdout.
    if (parse_json && !result.stdout_truncated) {
        std::string_view body = result.stdout_text;
        if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
        body = text::trim(body);
        if (!body.empty()) {
            if (auto value = common::json::parse(redact(body, secret)))
                outcome.set_output("json", std::move(*value));
        }
    }
    std::string out =
        runtime::truncation_note(std::move(result.stdout_text), result.stdout_truncated, "stdout");
    if (secret && !secret->empty()) {
        out = redact(out, secret);
        err = redact(err, secret);
    }
    outcome.set_output("stdout", std::move(out));
    outcome.set_output("stderr", std::move(err));
    outcome.set_output("exitCode", std::to_string(result.exit_code));
    if (result.exit_code != 0) outcome.notes.push_back(exit_text(label, result.exit_code));
    return outcome;
}

NodeOutcome result_outcome(std::string_view label, std::uint32_t timeout_seconds,
                           bool fail_on_nonzero, const ProcessResult& result) {
    if (result.timed_out) return NodeOutcome::failed(timed_out_text(label, timeout_seconds));
    if (result.exit_code != 0 && fail_on_nonzero) {
        return NodeOutcome::failed(exit_text(label, result.exit_code) + ": " +
                                   tail_chars(result.stderr_text, kErrorTail));
    }
    auto parsed = common::json::parse(text::trim(result.stdout_text));
    NodeOutcome outcome;
    outcome.set_output("result", parsed ? std::move(*parsed) : json(nullptr));
    outcome.set_output("stdout", result.stdout_text);
    outcome.set_output("stderr", result.stderr_text);
    outcome.set_output("exitCode", std::to_string(result.exit_code));
    return outcome;
}

NodeOutcome agent_outcome(std::optional<std::string> stdout_text, std::string stderr_text,
                          std::int32_t exit_code, std::optional<std::string> error,
                          std::optional<std::string> note) {
    NodeOutcome outcome;
    outcome.set_output("stderr", std::move(stderr_text));
    outcome.set_output("exitCode", std::to_string(exit_code));
    if (stdout_text) outcome.set_output("stdout", std::move(*stdout_text));
    if (error) outcome.set_output("error", std::move(*error));
    if (note) outcome.notes.push_back(std::move(*note));
    return outcome;
}

Result<std::shared_ptr<DetachedProcess>> start_detached(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        std::optional<std::string> working_folder) {
    platform::SpawnOptions options;
    options.program = program;
    options.arguments = args;
    options.environment = runtime::child_environment({}, true);
    options.working_directory = working_folder.value_or("");
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    auto child = platform::Process::spawn(options);
    if (!child) return fail(ErrorKind::NotFound, "could not start process: " + program);
    return std::make_shared<DetachedProcess>(std::move(*child));
}

std::optional<std::string> input_text(const NodeRun& run, std::string_view name) {
    const auto found = run.inputs.find(name);
    if (found == run.inputs.end()) return std::nullopt;
    return templates::value_to_text(found->second);
}

std::string param_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return common::json::dump(value);
}

NodeOutcome outcome_with_outputs(PortValues outputs) {
    return NodeOutcome::with_outputs(std::move(outputs));
}

NodeOutcome outcome_with_output(std::string port, json value) {
    return NodeOutcome::with_output(std::move(port), std::move(value));
}

}  // namespace brelk::flow::procs
