#include "brelk/code/cli.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <type_traits>

#include "brelk/code/data_folder.hpp"
#include "brelk/code/main.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/child_reaper.hpp"
#include "brelk/platform/executable.hpp"
#include "brelk/platform/own_environment.hpp"
#include "brelk/providers/child_agent_env.hpp"
#include "brelk/shell/runner.hpp"

namespace brelk::code::cli {

namespace {

constexpr std::array<std::string_view, 16> kValueOptions = {
    "--attach",           "--output-format", "--resume",      "--log-level",
    "--provider",         "--base-url",      "--model",       "--effort",
    "--api-key-env",      "--max-turns",     "--max-seconds", "--context-tokens",
    "--provider-context", "--context-cap",   "--approval",    "--policy",
};

constexpr std::array<std::string_view, 8> kBoolOptions = {
    "--interactive",    "--continue", "--fork",      "--allow-http",
    "--trusted-effort", "--archive",  "--read-only", "--no-policy",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const auto candidate : names) {
        if (candidate == name) return true;
    }
    return false;
}

bool is_white(char c) { return c == ' ' || c == '\t'; }

std::unexpected<Error> input_error(std::string message) {
    return std::unexpected(Error::input(std::move(message)));
}

// Writes best-effort: a failed write is ignored.
void write_all(std::FILE* stream, std::string_view text) {
    if (!text.empty()) static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
}

Result<CliCommand> parse_acp(std::span<const std::string> args, std::size_t word) {
    if (options::wants_help(args.subspan(word + 1)))
        return command::Help{std::string(options::acp_usage)};
    if (word > 0) {
        auto before = options::parse_run_args(args.first(word));
        if (!before) return before;
        if (const auto* run = std::get_if<command::Run>(&*before)) {
            const RunArgs& r = run->args;
            if (!r.attachments.empty()) return input_error("--attach is unavailable in ACP mode.");
            if (r.interactive) return input_error("--interactive is unavailable in ACP mode.");
            if (r.json_output) return input_error("--output-format is unavailable in ACP mode.");
            if (r.resume) return input_error("--resume is unavailable in ACP mode.");
            if (r.continue_latest) return input_error("--continue is unavailable in ACP mode.");
            if (r.fork) return input_error("--fork is unavailable in ACP mode.");
        } else {
            return before;
        }
    }
    std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(word));
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(word) + 1, args.end());
    RunSettings settings;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        auto match = options::parse_shared_option(rest, i, settings);
        if (!match) return std::unexpected(match.error());
        if (*match == options::OptionMatch::NotHandled)
            return input_error(options::unrecognized(rest[i]));
    }
    return command::Acp{std::move(settings)};
}

Result<CliCommand> parse_models(std::span<const std::string> rest) {
    ModelsArgs models;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto option = options::split_inline_value(rest[i]);
        const bool is_option = !rest[i].empty() && rest[i].front() == '-';
        std::optional<std::string>* field = nullptr;
        if (is_option && option.name == "--provider") {
            field = &models.provider;
        } else if (is_option && option.name == "--base-url") {
            field = &models.base_url;
        } else if (is_option && option.name == "--api-key-env") {
            field = &models.api_key_env;
        } else if (is_option && option.name == "--allow-http") {
            auto flag = options::take_optional_bool(option.name, option.value, rest, i);
            if (!flag) return std::unexpected(flag.error());
            models.allow_http = *flag;
            continue;
        } else {
            return input_error(options::unrecognized(rest[i]));
        }
        auto text = options::take_value(option.name, option.value, rest, i);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    return command::Models{std::move(models)};
}

Result<CliCommand> parse_login(std::span<const std::string> rest) {
    LoginArgs login;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto option = options::split_inline_value(rest[i]);
        const bool is_option = !rest[i].empty() && rest[i].front() == '-';
        if (is_option && option.name == "--account") {
            auto text = options::take_value(option.name, option.value, rest, i);
            if (!text) return std::unexpected(text.error());
            login.account = std::move(*text);
        } else if (is_option && (option.name == "--status" || option.name == "--active")) {
            auto flag = options::take_optional_bool(option.name, option.value, rest, i);
            if (!flag) return std::unexpected(flag.error());
            (option.name == "--status" ? login.status : login.active) = *flag;
        } else {
            return input_error(options::unrecognized(rest[i]));
        }
    }
    return command::Login{std::move(login)};
}

Result<CliCommand> parse_clean(std::span<const std::string> rest) {
    command::Clean clean;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto option = options::split_inline_value(rest[i]);
        const bool is_option = !rest[i].empty() && rest[i].front() == '-';
        if (!is_option || option.name != "--older-than")
            return input_error(options::unrecognized(rest[i]));
        auto text = options::take_value(option.name, option.value, rest, i);
        if (!text) return std::unexpected(text.error());
        auto days = options::parse_i32(*text, option.name);
        if (!days) return std::unexpected(days.error());
        clean.days = *days;
    }
    return clean;
}

}  // namespace

SplitCommandLine split_command_line(std::string_view line) {
    SplitCommandLine out;
    if (line.empty()) return out;

    std::size_t i = 0;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_white(line[i]))) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else {
            out.program += line[i];
        }
        ++i;
    }
    while (i < line.size() && is_white(line[i])) ++i;

    std::string current;
    quoted = false;
    while (i < line.size()) {
        const char c = line[i];
        if (is_white(c) && !quoted) {
            out.arguments.push_back(std::move(current));
            current.clear();
            while (i < line.size() && is_white(line[i])) ++i;
            continue;
        }
        if (c == '\\') {
            std::size_t run = 0;
            while (i < line.size() && line[i] == '\\') {
                ++run;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even run leaves the quote to the quote rule.
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (!quoted) {
                quoted = true;
                ++i;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                i += 2;
            } else if (i + 1 < line.size()) {
                quoted = false;
                ++i;
            } else {
                // A closing quote at the very end leaves quoting open.
                ++i;
            }
            continue;
        }
        current += c;
        ++i;
    }
    if (!current.empty() || quoted) out.arguments.push_back(std::move(current));
    return out;
}

bool mentions_acp(std::span<const std::string> args) {
    for (const auto& argument : args) {
        if (argument == "acp") return true;
    }
    return false;
}

bool is_trampoline(std::span<const std::string> args) {
    return !args.empty() &&
           (args.front() == "__landlock-exec" || args.front() == "__landlock-policy");
}

int command_line_error_code(std::span<const std::string> args) {
    return mentions_acp(args) ? 2 : 1;
}

Result<CliCommand> recognize_command(std::span<const std::string> args) {
    std::optional<std::size_t> word;
    for (std::size_t i = 0; i < args.size();) {
        const std::string_view argument = args[i];
        if (argument.empty() || argument.front() != '-') {
            word = i;
            break;
        }
        const auto option = options::split_inline_value(argument);
        if (option.name == "--version") return command::Version{};
        if (option.name == "-h" || option.name == "--help" || option.name == "-?") {
            return command::Help{options::help_text()};
        }
        if (option.value) {
            i += 1;
        } else if (contains(kValueOptions, option.name)) {
            i += 2;
        } else if (contains(kBoolOptions, option.name)) {
            i += (i + 1 < args.size() && options::is_bool_literal(args[i + 1])) ? 2 : 1;
        } else {
            i += 1;
        }
    }

    if (!word) return options::parse_run_args(args);

    const std::string_view name = args[*word];
    if (name == "acp") return parse_acp(args, *word);
    if (name == "models" || name == "login" || name == "logout" || name == "clean") {
        if (*word != 0) return input_error(options::unrecognized(args.front()));
        const auto rest = args.subspan(1);
        if (options::wants_help(rest)) {
            if (name == "models") return command::Help{std::string(options::models_usage)};
            if (name == "login") return command::Help{std::string(options::login_usage)};
            if (name == "logout") return command::Help{std::string(options::logout_usage)};
            return command::Help{std::string(options::clean_usage)};
        }
        if (name == "models") return parse_models(rest);
        if (name == "login") return parse_login(rest);
        if (name == "logout") {
            if (!rest.empty()) return input_error(options::unrecognized(rest.front()));
            return command::Logout{};
        }
        return parse_clean(rest);
    }
    return input_error(options::unrecognized(name));
}

bool is_key_variable(std::string_view name, const CliCommand& command) {
    if (shell::runner::is_credential_variable(name)) return true;
    if (name.size() >= 17 && common::text::iequals_ascii(name.substr(0, 17), "BRELK_CREDENTIAL_"))
        return true;
    if (common::text::iequals_ascii(name, providers::provider::proxy_token_variable)) return true;
    const std::optional<std::string>* named = nullptr;
    if (const auto* run = std::get_if<command::Run>(&command))
        named = &run->args.settings.api_key_env;
    if (const auto* acp = std::get_if<command::Acp>(&command)) named = &acp->settings.api_key_env;
    if (const auto* models = std::get_if<command::Models>(&command))
        named = &models->args.api_key_env;
    return named != nullptr && named->has_value() && **named == name;
}

int run(int argc, const char* const* argv) {
    // Output that nobody reads any more is dropped instead of ending the process.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    // Commands run as the same user: they must not read this process's memory or environment
    // (the key) through /proc or ptrace. The local proxy and child agents run this same start.
    if (auto inspected = platform::forbid_inspection(); !inspected) {
        write_all(stderr, inspected.error().message + "\n");
        return 2;
    }

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(common::text::sanitize_utf8(argv[i] ? argv[i] : ""));

    if (is_trampoline(args)) {
        write_all(stderr, "Linux Landlock trampoline can only run on Linux.\n");
        return 1;
    }
    const auto executable = platform::executable_path();
    if (!executable) {
        write_all(stderr, "Cannot locate the portable executable.\n");
        return 2;
    }

    auto paths = data_folder::resolve(data_folder::read_environment(), *executable);
    if (!paths) {
        write_all(stderr, paths.error().message + "\n");
        return 2;
    }

    auto command = recognize_command(args);
    if (!command) {
        write_all(stderr, command.error().message + "\n");
        return command_line_error_code(args);
    }
    if (std::holds_alternative<command::Version>(*command)) {
        write_all(stdout, main::version_text() + "\n");
        return 0;
    }
    if (const auto* help = std::get_if<command::Help>(&*command)) {
        write_all(stdout, help->text);
        return 0;
    }
    // What a command leaves running (a child in a session of its own, a daemon) comes back
    // here when its parent ends, and is ended with the command's session; without it, such
    // processes are simply not found.
    const auto reaper = platform::ChildReaper::install();
    struct EndAtExit {
        std::shared_ptr<platform::ChildReaper> reaper;
        ~EndAtExit() {
            if (reaper) reaper->end_all();
        }
    } const end_at_exit{reaper ? *reaper : nullptr};
    // The keys leave the environment before any thread or child starts; the run reads them
    // from the withdrawn list.
    auto keys = platform::withdraw_variables(
        [&command](std::string_view name) { return is_key_variable(name, *command); });
    main::AgentContext context{std::move(*paths), providers::process_env(std::move(keys))};
    return main::run_on_runtime(std::move(context), std::move(*command));
}

}  // namespace brelk::code::cli
