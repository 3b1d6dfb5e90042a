/*
 * Turns command-line words into settings and a command, and holds the help text. parse_run_args
 * walks the arguments with one index, offering each first to parse_shared_option and then to its
 * own options. Both split off an inline value and pass the index to take_value or
 * take_optional_bool, which move it on when they use up the next argument. The index therefore
 * rests on the last argument consumed, and the loop's own increment steps to the next option.
 * Failures come back as input errors with a message for the user, and the first one ends the
 * parse.
 */
#include "brelk/code/options.hpp"

#include <array>

#include "brelk/common/text.hpp"

namespace brelk::code::options {

namespace text = common::text;

namespace {

// The size must match the list: an extra name fails to compile, while a missing one leaves an
// empty view that would show up in the help as a blank entry. The help prints the names in this
// order.
constexpr std::array<std::string_view, 29> kPresetNames = {
    "ollama-cloud", "ollama",    "openai",      "codex",    "openrouter", "gemini",
    "deepseek",     "mistral",   "groq",        "kimi",     "zai",        "minimax",
    "lmstudio",     "vllm",      "huggingface", "together", "fireworks",  "cerebras",
    "nvidia",       "deepinfra", "vercel",      "llamacpp", "yandex",     "azure",
    "bedrock",      "alibaba",   "anthropic",   "xai",      "gigachat",
};

// Counted from the start of the line, so it includes the two spaces of indent.
constexpr std::size_t kLeftColumnWidth = 29;

std::unexpected<Error> input_error(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

// A lone "-" and a negative number such as "-5" count as options here, an empty string does not.
// This matters only where an option is expected, because take_value does not ask.
bool is_option(std::string_view argument) { return !argument.empty() && argument.front() == '-'; }

bool is_help_word(std::string_view argument) {
    return argument == "-h" || argument == "--help" || argument == "-?";
}

// Pads the left part so that descriptions line up: "--model <id>" has 12 characters, uses 14 with
// the indent and gets 15 spaces. A left part of 27 characters or more gets no padding and would
// run straight into its description.
void append_line(std::string& out, std::string_view left, std::string_view description) {
    out += "  ";
    out += left;
    const std::size_t used = 2 + left.size();
    if (used < kLeftColumnWidth) out.append(kLeftColumnWidth - used, ' ');
    out += description;
    out += '\n';
}

// Case and surrounding whitespace are ignored, so " Warn " gives Warning. The error quotes the
// value as it was typed, not the normalised key.
Result<AgentLogLevel> parse_log_level(std::string_view value) {
    const std::string key = text::ascii_lower(text::trim(value));
    if (key == "verbose") return AgentLogLevel::Verbose;
    if (key == "debug") return AgentLogLevel::Debug;
    if (key == "information" || key == "info") return AgentLogLevel::Information;
    if (key == "warning" || key == "warn") return AgentLogLevel::Warning;
    if (key == "error") return AgentLogLevel::Error;
    if (key == "fatal") return AgentLogLevel::Fatal;
    return input_error("Invalid --log-level value: '" + std::string(value) + "'.");
}

// The result answers whether the output is JSON. Case is ignored but whitespace is not trimmed, so
// "JSON" is accepted and " json" is refused.
Result<bool> parse_output_format(std::string_view value) {
    const std::string key = text::ascii_lower(value);
    if (key == "human") return false;
    if (key == "json") return true;
    return input_error("Argument '" + std::string(value) +
                       "' not recognized. Must be one of: 'human', 'json'.");
}

// Reads a value option into an optional text field.
Status set_text(std::optional<std::string>& field, const InlineSplit& option,
                std::span<const std::string> args, std::size_t& index) {
    // The field is written only after the value was obtained, so a failure leaves it as it was. A
    // repeated option overwrites the earlier value.
    auto value = take_value(option.name, option.value, args, index);
    if (!value) return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

// Two steps can fail here, a missing value and a value that is not a 32-bit integer. The sign is
// not checked, so "--max-turns -5" stores -5.
Status set_int(std::optional<std::int32_t>& field, const InlineSplit& option,
               std::span<const std::string> args, std::size_t& index) {
    auto value = take_value(option.name, option.value, args, index);
    if (!value) return std::unexpected(value.error());
    auto number = parse_i32(*value, option.name);
    if (!number) return std::unexpected(number.error());
    field = *number;
    return {};
}

// Field can be any type that accepts a bool, so the same helper can fill a plain flag or an
// optional one. An optional one can then tell "not given" from "given as false".
template <class Field>
Status set_bool(Field& field, const InlineSplit& option, std::span<const std::string> args,
                std::size_t& index) {
    auto value = take_optional_bool(option.name, option.value, args, index);
    if (!value) return std::unexpected(value.error());
    field = *value;
    return {};
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole program.
std::span<const std::string_view> preset_names() { return kPresetNames; }

std::string help_text() {
    std::string presets;
    for (const auto name : kPresetNames) {
        if (!presets.empty()) presets += ", ";
        presets += name;
    }
    std::string out;
    out += "Brelk Code runs coding tasks in the current directory.\n";
    out += '\n';
    out += "Options:\n";
    append_line(out, "--provider <name>",
                "Provider preset (" + presets + "). Default: ollama-cloud.");
    append_line(out, "--base-url <url>", "OpenAI-compatible API root, including its version path");
    append_line(out, "--model <id>", "Provider model ID (or set OPENAI_MODEL)");
    append_line(out, "--effort <level>", "Reasoning effort level, or default");
    append_line(out, "--api-key-env <name>",
                "Environment variable containing the provider's bearer token");
    append_line(out, "--allow-http", "Allow unencrypted HTTP to a non-loopback model API");
    append_line(out, "--max-turns <n>", "Optional maximum model turns per request");
    append_line(out, "--max-seconds <n>", "Optional maximum duration in seconds per request");
    append_line(out, "--context-tokens <n>", "Explicit estimated input token budget");
    append_line(out, "--provider-context <n>",
                "Context window declared by the provider configuration");
    append_line(out, "--context-cap <n>",
                "Upper bound applied to the resolved provider context window");
    append_line(out, "--archive [bool]", "Keep full original events on disk (default: true)");
    append_line(out, "--read-only [bool]",
                "Block filesystem writes outside the session scratch directory");
    append_line(out, "--approval <mode>", "Command permissions (ask, auto or never)");
    append_line(out, "--policy <path>", "Path to a JSON command policy file");
    append_line(out, "--no-policy", "Disable command policy restrictions");
    append_line(out, "--log-level <level>",
                "Write model and shell call diagnostics to execution.log");
    append_line(out, "--attach <path>", "Attach a local PNG, JPEG, WAV, MP3 or PDF (repeatable)");
    append_line(out, "--output-format <fmt>", "Final answer format (human or json)");
    append_line(out, "--interactive", "Read one message per line and continue the conversation");
    append_line(out, "--resume <id>", "Append the task to a saved session by ID");
    append_line(out, "--continue", "Append the task to the most recently updated session");
    append_line(out, "--fork", "Fork the active parent session's conversation context");
    append_line(out, "--version", "Show version information");
    append_line(out, "-h, --help", "Show help and usage information");
    out += '\n';
    out += "Commands:\n";
    append_line(out, "acp", "Serve Agent Client Protocol v2 over standard input and output");
    append_line(out, "models", "List provider model IDs as JSON");
    append_line(out, "login", "Continue with ChatGPT to authorize use of your plan");
    append_line(out, "logout", "Sign out of the active ChatGPT account");
    append_line(out, "clean", "Delete saved sessions older than the retention period");
    return out;
}

std::string unrecognized(std::string_view argument) {
    return "Unrecognized command or argument '" + std::string(argument) + "'.";
}

std::string required_argument_missing(std::string_view option_name) {
    return "Required argument missing for option: '" + std::string(option_name) + "'.";
}

// Splits at the first '=' only, so "--model=a=b" gives the name "--model" and the value "a=b".
// "--model=" gives an empty value, which is not the same as none: with no value the next argument
// is consulted. Both parts are views into the argument and must not outlive it.
InlineSplit split_inline_value(std::string_view argument) {
    const auto eq = argument.find('=');
    if (eq == std::string_view::npos) return {argument, std::nullopt};
    return {argument.substr(0, eq), argument.substr(eq + 1)};
}

// Accepts just the two words, in any case. "1", "yes" and the empty string give nullopt, which
// take_optional_bool reads as "not a value for this flag" when it looks at the next argument.
std::optional<bool> parse_bool(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

bool is_bool_literal(std::string_view text) { return parse_bool(text).has_value(); }

// Accepts one optional sign followed by ASCII digits and nothing else, so "+7" gives 7, while "",
// "-", "+-5", " 5" and "5s" are refused. Leading zeros are harmless.
Result<std::int32_t> parse_i32(std::string_view value, std::string_view option_name) {
    const auto refuse = [&] {
        return input_error("Cannot parse argument '" + std::string(value) + "' for option '" +
                           std::string(option_name) + "' as integer.");
    };
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return refuse();
    // Accumulate as a negative number so that INT32_MIN fits.
    std::int64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return refuse();
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing however long the input
        // is. 2147483648 has to pass at this point, because with a minus sign it is the smallest
        // valid number.
        if (magnitude > std::int64_t{2147483648}) return refuse();
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    // The sign now decides the limit: "-2147483648" is accepted and "2147483648" is refused.
    if (result > std::int64_t{2147483647} || result < std::int64_t{-2147483648}) return refuse();
    return static_cast<std::int32_t>(result);
}

// On entry the index stands on the option. An inline value leaves it there, a separate value moves
// it onto that value. The next argument is taken whatever it looks like, so "--model --fork"
// stores "--fork" as the model and the flag is never seen.
Result<std::string> take_value(std::string_view option_name,
                               std::optional<std::string_view> inline_value,
                               std::span<const std::string> args, std::size_t& index) {
    if (inline_value) return std::string(*inline_value);
    // Written as index + 1 rather than args.size() - 1, which would wrap around for an empty span.
    if (index + 1 >= args.size()) return input_error(required_argument_missing(option_name));
    ++index;
    return args[index];
}

// A flag's value is optional, so the next argument is consumed only if it reads as true or false.
// "--archive false" uses both words, while "--archive --fork" sets true and leaves "--fork" for
// the loop. An inline value is bound to the flag, so "--archive=maybe" is an error instead of
// being passed over.
Result<bool> take_optional_bool(std::string_view option_name,
                                std::optional<std::string_view> inline_value,
                                std::span<const std::string> args, std::size_t& index) {
    if (inline_value) {
        if (auto value = parse_bool(*inline_value)) return *value;
        return input_error("Invalid boolean value '" + std::string(*inline_value) + "' for " +
                           std::string(option_name) + ".");
    }
    if (index + 1 < args.size()) {
        if (auto value = parse_bool(args[index + 1])) {
            ++index;
            return *value;
        }
    }
    return true;
}

// Looks at every argument without regard to position, so a help word standing as the value of
// another option, as in "--model -h", also counts.
bool wants_help(std::span<const std::string> args) {
    for (const auto& argument : args) {
        if (is_help_word(argument)) return true;
    }
    return false;
}

// Has three outcomes: Handled, with the index on the last argument used; NotHandled, with the
// index and settings untouched so that the caller can try its own options; or an error. The index
// must be within args on entry.
Result<OptionMatch> parse_shared_option(std::span<const std::string> args, std::size_t& index,
                                        RunSettings& settings) {
    // This view stays on the option's own text even after a helper has advanced the index.
    const std::string_view argument = args[index];
    if (!is_option(argument)) return OptionMatch::NotHandled;
    const InlineSplit option = split_inline_value(argument);
    const std::string_view name = option.name;

    // Starts out as success, so a branch that reports its errors by itself, such as --log-level,
    // can leave it alone.
    Status status;
    if (name == "--provider") {
        status = set_text(settings.provider, option, args, index);
    } else if (name == "--base-url") {
        status = set_text(settings.base_url, option, args, index);
    } else if (name == "--model") {
        status = set_text(settings.model, option, args, index);
    } else if (name == "--api-key-env") {
        status = set_text(settings.api_key_env, option, args, index);
    } else if (name == "--allow-http") {
        status = set_bool(settings.allow_http, option, args, index);
    } else if (name == "--log-level") {
        // The helpers store text, numbers or flags, and this value has to become an enum first, so
        // the steps are written out here.
        auto value = take_value(name, option.value, args, index);
        if (!value) return std::unexpected(value.error());
        auto level = parse_log_level(*value);
        if (!level) return std::unexpected(level.error());
        settings.log_level = *level;
    } else if (name == "--effort") {
        status = set_text(settings.effort, option, args, index);
    } else if (name == "--trusted-effort") {
        status = set_bool(settings.trusted_effort, option, args, index);
    } else if (name == "--max-turns") {
        status = set_int(settings.max_turns, option, args, index);
    } else if (name == "--max-seconds") {
        status = set_int(settings.max_seconds, option, args, index);
    } else if (name == "--context-tokens") {
        status = set_int(settings.context_tokens, option, args, index);
    } else if (name == "--provider-context") {
        status = set_int(settings.provider_context, option, args, index);
    } else if (name == "--context-cap") {
        status = set_int(settings.context_cap, option, args, index);
    } else if (name == "--archive") {
        status = set_bool(settings.archive, option, args, index);
    } else if (name == "--read-only") {
        status = set_bool(settings.read_only, option, args, index);
    } else if (name == "--approval") {
        status = set_text(settings.approval, option, args, index);
    } else if (name == "--policy") {
        status = set_text(settings.policy, option, args, index);
    } else if (name == "--no-policy") {
        status = set_bool(settings.no_policy, option, args, index);
    } else {
        return OptionMatch::NotHandled;
    }
    if (!status) return std::unexpected(status.error());
    return OptionMatch::Handled;
}

// Builds the Run command from the whole argument list. The first error ends the parse, and a word
// that is not an option is refused, since the task itself comes from standard input.
Result<CliCommand> parse_run_args(std::span<const std::string> args) {
    RunArgs run;
    for (std::size_t index = 0; index < args.size(); ++index) {
        auto shared = parse_shared_option(args, index, run.settings);
        if (!shared) return std::unexpected(shared.error());
        if (*shared == OptionMatch::Handled) continue;

        // After NotHandled the index has not moved, so this is the same argument that the shared
        // parser declined.
        const std::string_view argument = args[index];
        if (!is_option(argument)) return input_error(unrecognized(argument));
        const InlineSplit option = split_inline_value(argument);
        const std::string_view name = option.name;
        Status status;
        if (name == "--attach") {
            auto value = take_value(name, option.value, args, index);
            if (!value) return std::unexpected(value.error());
            // Attachments add up in the order given, unlike the other options here, where the last
            // occurrence wins.
            run.attachments.push_back(std::move(*value));
        } else if (name == "--output-format") {
            auto value = take_value(name, option.value, args, index);
            if (!value) return std::unexpected(value.error());
            auto json = parse_output_format(*value);
            if (!json) return std::unexpected(json.error());
            run.json_output = *json;
        } else if (name == "--interactive") {
            status = set_bool(run.interactive, option, args, index);
        } else if (name == "--resume") {
            status = set_text(run.resume, option, args, index);
        } else if (name == "--continue") {
            status = set_bool(run.continue_latest, option, args, index);
        } else if (name == "--fork") {
            status = set_bool(run.fork, option, args, index);
        } else if (name == "--version") {
            // Version and help return at once, so later arguments are not examined while earlier
            // errors have already won: "--version --bogus" gives the version, "--bogus --version"
            // an error.
            return command::Version{};
        } else if (is_help_word(name)) {
            return command::Help{help_text()};
        } else {
            return input_error(unrecognized(argument));
        }
        if (!status) return std::unexpected(status.error());
    }
    return command::Run{std::move(run)};
}

// Without a choice, a mode that can put a question to someone gets Ask, and a one-shot run gets
// Never. The comparison is exact, so "Never" with a capital is refused, unlike the values of
// --log-level and --output-format.
Result<ApprovalMode> resolve_approval(const std::optional<std::string>& approval,
                                      bool interactive_or_acp) {
    if (!approval) return interactive_or_acp ? ApprovalMode::Ask : ApprovalMode::Never;
    // Tested before the mode, because never is valid in both.
    if (*approval == "never") return ApprovalMode::Never;
    if (*approval == "ask" || *approval == "auto") {
        if (!interactive_or_acp)
            return input_error("--approval ask/auto requires interactive or ACP mode.");
        return *approval == "ask" ? ApprovalMode::Ask : ApprovalMode::Auto;
    }
    return input_error("--approval must be ask, auto or never.");
}

}  // namespace brelk::code::options
