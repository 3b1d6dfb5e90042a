#pragma once

// The command line of brelk-code: the parsed records, the option parser and its
// value readers, the help and usage texts, and the approval-mode resolution.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::code {

// Level of execution.log; the numbers are stable.
enum class AgentLogLevel : std::uint8_t {
    Verbose = 0,
    Debug = 1,
    Information = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};

// Who may allow a shell command; the numbers are stable.
enum class ApprovalMode : std::uint8_t {
    Ask = 0,
    Auto = 1,
    Never = 2,
};

// Options shared by runs and by acp mode. An absent optional means the option
// was not given; the last occurrence of an option wins.
struct RunSettings {
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key_env;
    bool allow_http = false;
    std::optional<std::string> effort;
    std::optional<std::string> approval;  // checked later by options::resolve_approval
    std::optional<std::string> policy;
    std::optional<std::int32_t> max_turns;
    std::optional<std::int32_t> max_seconds;
    std::optional<std::int32_t> context_tokens;
    std::optional<std::int32_t> provider_context;
    std::optional<std::int32_t> context_cap;
    bool trusted_effort = false;
    bool no_policy = false;
    std::optional<bool> archive;
    std::optional<bool> read_only;
    std::optional<AgentLogLevel> log_level;

    friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// A one-shot run, or the console with --interactive.
struct RunArgs {
    RunSettings settings;
    std::vector<std::string> attachments;  // --attach, every occurrence in order
    bool json_output = false;              // --output-format json
    bool interactive = false;
    std::optional<std::string> resume;  // a session id
    bool continue_latest = false;       // --continue
    bool fork = false;

    friend bool operator==(const RunArgs&, const RunArgs&) = default;
};

struct ModelsArgs {
    std::optional<std::string> provider;
    std::optional<std::string> base_url;
    std::optional<std::string> api_key_env;
    bool allow_http = false;

    friend bool operator==(const ModelsArgs&, const ModelsArgs&) = default;
};

struct LoginArgs {
    std::optional<std::string> account;
    bool status = false;
    bool active = false;

    friend bool operator==(const LoginArgs&, const LoginArgs&) = default;
};

// The alternatives of CliCommand.
namespace command {
struct Version {
    friend bool operator==(const Version&, const Version&) = default;
};
// A help or usage text to print unchanged; it ends with a line feed.
struct Help {
    std::string text;
    friend bool operator==(const Help&, const Help&) = default;
};
struct Run {
    RunArgs args;
    friend bool operator==(const Run&, const Run&) = default;
};
struct Acp {
    RunSettings settings;
    friend bool operator==(const Acp&, const Acp&) = default;
};
struct Models {
    ModelsArgs args;
    friend bool operator==(const Models&, const Models&) = default;
};
struct Login {
    LoginArgs args;
    friend bool operator==(const Login&, const Login&) = default;
};
struct Logout {
    friend bool operator==(const Logout&, const Logout&) = default;
};
struct Clean {
    std::int32_t days = 30;  // --older-than; judged by the clean command itself
    friend bool operator==(const Clean&, const Clean&) = default;
};
}  // namespace command

// What the command line asks for. A parser error is the error side of
// Result<CliCommand> (kind Input, message = the text to print).
using CliCommand = std::variant<command::Version, command::Help, command::Run, command::Acp,
                                command::Models, command::Login, command::Logout, command::Clean>;

namespace options {

// The usage texts of the modes and the main help text; each ends with a line feed.
inline constexpr std::string_view acp_usage =
    "Serve Agent Client Protocol v2 over standard input and output.\nUsage: brelk-code acp "
    "[options]\n";
inline constexpr std::string_view models_usage =
    "List provider model IDs as JSON.\nUsage: brelk-code models [--provider <name>] [--base-url "
    "<url>] "
    "[--api-key-env <name>] [--allow-http]\n";
inline constexpr std::string_view login_usage =
    "Usage: brelk-code login [--account <label>] [--status] [--active]\n";
inline constexpr std::string_view logout_usage = "Usage: brelk-code logout\n";
inline constexpr std::string_view clean_usage = "Usage: brelk-code clean [--older-than <days>]\n";

// Names of the provider presets, in the order the help text lists them.
std::span<const std::string_view> preset_names();

// The main help text for -h, --help and -? before any command word.
std::string help_text();

// The parser's error texts.
std::string unrecognized(std::string_view argument);
std::string required_argument_missing(std::string_view option_name);

// One option split at its first '=': the name and, when present, the inline value.
struct InlineSplit {
    std::string_view name;
    std::optional<std::string_view> value;
};
InlineSplit split_inline_value(std::string_view argument);

// true or false in any ASCII letter case.
bool is_bool_literal(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

// A 32-bit signed decimal: optional leading + or -, digits only, no overflow.
Result<std::int32_t> parse_i32(std::string_view value, std::string_view option_name);

// The value of a value option: the inline value, else the next argument
// (consumed, advancing index), else the missing-argument error.
Result<std::string> take_value(std::string_view option_name,
                               std::optional<std::string_view> inline_value,
                               std::span<const std::string> args, std::size_t& index);

// The value of a boolean option: the inline value (must be a bool literal),
// else the next argument when it is a bool literal (consumed), else true.
Result<bool> take_optional_bool(std::string_view option_name,
                                std::optional<std::string_view> inline_value,
                                std::span<const std::string> args, std::size_t& index);

// True when any of the arguments is exactly -h, --help or -?.
bool wants_help(std::span<const std::string> args);

enum class OptionMatch { Handled, NotHandled };

// Tries args[index] as one of the options shared by runs and acp mode and
// fills the settings; may advance index over a consumed value.
Result<OptionMatch> parse_shared_option(std::span<const std::string> args, std::size_t& index,
                                        RunSettings& settings);

// The whole list as a run: Run, Version, Help or a parser error.
Result<CliCommand> parse_run_args(std::span<const std::string> args);

// The approval mode of a session: an absent value gives ask in interactive or
// ACP mode, else never. Errors are input errors with the text to print.
Result<ApprovalMode> resolve_approval(const std::optional<std::string>& approval,
                                      bool interactive_or_acp);

}  // namespace options
}  // namespace brelk::code
