/*
 * Runs one child process for a flow and collects its result. The child's environment is put
 * together first, from the search path, the agent's variables and the inherited entries, and only
 * then is the child spawned. Detached and spawned coroutines feed its stdin and drain both output
 * pipes while the main coroutine waits for exit, timeout or stop. The wait ends before the readers
 * are joined, and the agent's usage log is forwarded last.
 */
#include "brelk/flow_engine/runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "brelk/common/select.hpp"
#include "brelk/common/task.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "child_environment.hpp"

namespace brelk::flow::runtime {
namespace {

namespace asio = boost::asio;
namespace text = common::text;
using Descriptor = asio::posix::stream_descriptor;

constexpr std::string_view kCredentialPrefix = "BRELK_CREDENTIAL_";
constexpr std::string_view kUsageLogVariable = "BRELK_CODE_USAGE_LOG";
constexpr std::string_view kAgentStem = "brelk-code";

// Lets "/usr/bin/" and "/usr/bin" compare as equal. The result is a view into the caller's string.
std::string_view trim_slashes(std::string_view folder) {
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    return folder;
}

// Uses stat, so a symbolic link to a directory counts; any stat error gives false.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty entries are kept: "a::b" gives "a", "" and "b", and an empty value gives one empty entry.
// The views point into the argument's storage, which must outlive them.
std::vector<std::string_view> split_path(std::string_view value) {
    std::vector<std::string_view> entries;
    while (true) {
        const auto colon = value.find(':');
        entries.push_back(value.substr(0, colon));
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return entries;
}

// The last path component without its extension, as a file stem.
bool is_agent_program(std::string_view program) {
    const auto slash = program.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? program : program.substr(slash + 1);
    // The name is checked before a filesystem path is built from it. A path such as
    // "/opt/Brelk-Code.sh" matches, since the folder and extension are dropped and ASCII case is
    // ignored.
    if (!text::is_valid_utf8(name)) return false;
    const std::string stem = std::filesystem::path(std::string(name)).stem().string();
    return text::iequals_ascii(stem, kAgentStem);
}

bool has_name_ignoring_case(const EnvironmentMap& environment, std::string_view name) {
    for (const auto& entry : environment) {
        if (text::iequals_ascii(entry.first, name)) return true;
    }
    return false;
}

// A variable that is set but blank counts as having no value.
bool host_has_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr && !text::is_blank(value);
}

// The size test makes sure a full prefix is compared. Case is ignored, so a name starting with
// "brelk_credential_" matches as well.
bool is_credential_name(std::string_view name) {
    return name.size() >= kCredentialPrefix.size() &&
           text::iequals_ascii(name.substr(0, kCredentialPrefix.size()), kCredentialPrefix);
}

// Adds the agent's variables; returns the usage log the child will write, if any.
std::optional<std::filesystem::path> prepare_agent(const ProcessSettings& settings,
                                                   EnvironmentMap& environment) {
    // This pair replaces an entry of the same name, and goes in before the provider runs so that
    // the provider cannot override it.
    if (settings.agent_environment) {
        environment.insert_or_assign(settings.agent_environment->first,
                                     settings.agent_environment->second);
    }
    if (settings.agent_environment_provider) {
        for (auto& [name, value] : settings.agent_environment_provider()) {
            // The provider only fills gaps: a name already in the map, in any case, or one with a
            // nonblank value in the host's environment is skipped.
            if (has_name_ignoring_case(environment, name) || host_has_value(name)) continue;
            environment.emplace(name, std::move(value));
        }
    }
    // A log is set up only when there is both a sink to receive the usage and a folder to hold it.
    // If the map already names a log, that setting stands and nothing is forwarded.
    if (!settings.usage_sink || !settings.usage_folder ||
        has_name_ignoring_case(environment, kUsageLogVariable)) {
        return std::nullopt;
    }
    const std::filesystem::path folder(*settings.usage_folder);
    static_cast<void>(platform::make_private_dirs(folder));
    // The random part gives each run its own log, so runs at the same time do not share one.
    auto log = folder / ("brelk-flow-usage-" + platform::new_uuid_hex() + ".jsonl");
    environment.insert_or_assign(std::string(kUsageLogVariable), log.string());
    return log;
}

enum class Waited { Exited, TimedOut, Failed };

// Waits for the child's end, at most `limit` when one is given.
asio::awaitable<Waited> wait_exit(const platform::Process& child,
                                  std::optional<common::Duration> limit) {
    const auto executor = co_await asio::this_coro::executor;
    // The descriptor is duplicated because the stream object closes the one it owns, while the
    // child keeps using its own. A failed duplication gives -1 and falls through to polling.
    const int fd = child.exit_fd() >= 0 ? ::fcntl(child.exit_fd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        Descriptor exited(executor, fd);
        auto waited = co_await common::with_limit(
            exited.async_wait(Descriptor::wait_read, asio::use_awaitable), limit);
        if (waited) co_return Waited::Exited;
        co_return waited.error().kind == ErrorKind::TimedOut ? Waited::TimedOut : Waited::Failed;
    }
    // Without a pidfd the exit is polled.
    const auto deadline =
        limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
    asio::steady_timer timer(executor);
    // The exit is tested before the deadline, so a child that has already ended is reported as
    // Exited even when the limit has passed. With a limit of 25 ms the checks fall at about 0, 10,
    // 20 and 30 ms, and the last one reports TimedOut.
    while (!child.try_wait()) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) co_return Waited::TimedOut;
        timer.expires_after(std::chrono::milliseconds(10));
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return Waited::Failed;
    }
    co_return Waited::Exited;
}

// A blank working directory counts as none given, so the fallback applies.
std::string effective_directory(const ProcessSpec& spec) {
    if (spec.working_directory && !text::is_blank(*spec.working_directory))
        return *spec.working_directory;
    return spec.fallback_directory.value_or("");
}

}  // namespace

// Credential stripping covers inherited entries only; a credential placed in the map on purpose
// still reaches the child. Inherited entries that the map also names are left out, so the map's
// value is the one passed on.
std::vector<std::string> child_environment(const EnvironmentMap& environment,
                                           bool strip_credentials) {
    std::vector<std::string> entries;
    for (auto& entry : platform::current_environment()) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        if (strip_credentials && is_credential_name(name)) continue;
        if (environment.contains(name)) continue;
        // The name is a view into this entry, so it must not be used after the move.
        entries.push_back(std::move(entry));
    }
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

// With folders "/a" and "/b/" and a PATH of "/b:/c", the result is "/a:/b:/c": "/b/" is already
// present once slashes are trimmed. New folders keep their order and go ahead of the existing
// entries.
void prepend_search_path(EnvironmentMap& environment, const std::vector<std::string>& folders) {
    std::string current;
    if (const auto found = environment.find("PATH"); found != environment.end()) {
        current = found->second;
    } else if (const char* inherited = std::getenv("PATH")) {
        current = inherited;
    }
    // These are views into current, which must stay unchanged until the comparisons are done.
    const auto entries = split_path(current);
    std::string kept;
    for (const auto& folder : folders) {
        if (text::is_blank(folder) || !is_directory(folder)) continue;
        const auto wanted = trim_slashes(folder);
        const bool present = std::ranges::any_of(
            entries, [&](std::string_view entry) { return trim_slashes(entry) == wanted; });
        if (present) continue;
        kept += folder;
        kept += ':';
    }
    if (kept.empty()) return;
    environment.insert_or_assign("PATH", kept + current);
}

asio::awaitable<ProcessOutcome> run_process(ProcessSpec spec, common::CancellationToken stop) {
    const auto settings = spec.settings ? spec.settings : std::make_shared<const ProcessSettings>();
    EnvironmentMap environment = spec.environment;
    if (!settings->extra_executable_folders.empty()) {
        prepend_search_path(environment, settings->extra_executable_folders);
    }
    std::optional<std::filesystem::path> usage_log;
    if (is_agent_program(spec.program)) usage_log = prepare_agent(*settings, environment);
    const std::string directory = effective_directory(spec);

    platform::SpawnOptions options;
    options.program = spec.program;
    options.arguments = spec.args;
    // Must come after the search path and agent steps, since it flattens the map into the final
    // list.
    options.environment = child_environment(environment, spec.strip_credentials);
    options.working_directory = directory;
    options.in = spec.stdin_text ? platform::Stdio::pipe() : platform::Stdio::null();
    const auto start_failed = [&] {
        return fail(ErrorKind::NotFound, std::string(kStartFailedPrefix) + spec.program);
    };
    // A stop that came before the start returns a cancelled result without spawning anything.
    if (stop.is_cancelled()) {
        ProcessResult cancelled;
        cancelled.cancelled = true;
        co_return cancelled;
    }
    auto child = platform::Process::spawn(options);
    if (!child) co_return start_failed();
    auto input = child->take_stdin();
    auto output = child->take_stdout();
    auto errors = child->take_stderr();
    if (!output || !errors || (spec.stdin_text && !input)) co_return start_failed();

    const auto executor = co_await asio::this_coro::executor;
    // The text is written by a detached coroutine, so a child that reads slowly does not hold up
    // the readers or the wait.
    if (spec.stdin_text) write_stdin(executor, std::move(input), std::move(*spec.stdin_text));
    // Both readers start before the wait; a child that fills a pipe nobody drains would block and
    // never exit.
    auto out_reader = common::spawn_task(
        executor, read_output_lines(std::move(output), spec.capture_limit, spec.line_sink, false));
    auto err_reader = common::spawn_task(
        executor, read_output_lines(std::move(errors), spec.capture_limit, spec.line_sink, true));
    // Kept in a local for the rest of the run, so a stop during the wait kills the child and lets
    // the wait finish.
    const auto kill_on_stop = stop.on_cancel(child->kill_handle());

    ProcessResult result;
    // Zero or a negative timeout means no limit.
    const auto limit =
        spec.timeout_ms > 0
            ? std::optional<common::Duration>(std::chrono::milliseconds(spec.timeout_ms))
            : std::nullopt;
    const Waited waited = co_await wait_exit(*child, limit);
    if (waited == Waited::TimedOut) {
        result.timed_out = true;
        child->kill();
        // The second wait has no limit: it lets the killed child end before its output is
        // collected. The exit code keeps its default here.
        static_cast<void>(co_await wait_exit(*child, std::nullopt));
    } else if (waited == Waited::Exited) {
        result.exit_code = child->try_wait().value_or(-1);
    }
    // Checked after the wait because a killed child also looks like a normal exit. The flag and -1
    // replace whatever code was read.
    if (stop.is_cancelled()) {
        result.cancelled = true;
        result.exit_code = -1;
    }
    // After a stop the readers are not awaited: a process outside the group may hold the pipes.
    if (auto out = co_await out_reader.join(stop)) {
        result.stdout_text = std::move(out->text);
        result.stdout_truncated = out->truncated;
    }
    if (auto err = co_await err_reader.join(stop)) {
        result.stderr_text = std::move(err->text);
        result.stderr_truncated = err->truncated;
    }
    if (usage_log) forward_agent_usage(*settings, *usage_log, directory);
    co_return result;
}

}  // namespace brelk::flow::runtime
