// container.run and container.service.start, and the service container a scope owns.

#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <utility>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/flow_engine/web.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/platform/temp_file.hpp"
#include "ext_params.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes_ext {
namespace {

constexpr std::uint32_t kDefaultGraceSeconds = 5;
constexpr std::uint64_t kDefaultStartTimeoutSeconds = 30;
constexpr std::string_view kFlowMountTarget = "/flow/inner.brelkflow";

// A private (0700) folder of one container run, removed with what it holds.
class RunFolder {
  public:
    static Result<RunFolder> create() {
        std::error_code error;
        auto pattern =
            (std::filesystem::temp_directory_path(error) / "brelk-container-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            return fail(ErrorKind::Io, "could not create a run folder");
        return RunFolder(std::move(pattern));
    }

    RunFolder(RunFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    RunFolder& operator=(RunFolder&&) = delete;
    ~RunFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit RunFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The environment file of a container run: created new, 0600, in its own private folder;
// the file and the folder are gone when this object is, whatever ended the run.
struct EnvFile {
    RunFolder folder;
    platform::TempFile file;
};

// The file, or nothing when it could not be written.
std::optional<EnvFile> write_env_file(const EnvironmentMap& environment) {
    auto folder = RunFolder::create();
    if (!folder) return std::nullopt;
    auto file = platform::TempFile::create_new(folder->path() /
                                               ("brelk-env-" + platform::new_uuid_text() + ".env"));
    if (!file) return std::nullopt;
    std::string content;
    for (const auto& line : procs::env_file_lines(environment)) {
        if (!content.empty()) content += '\n';
        content += line;
    }
    if (!file->write_all(content)) return std::nullopt;
    return EnvFile{std::move(*folder), std::move(*file)};
}

// The checks container.run and container.service.start share: the runtime, then the image.
struct Runtime {
    std::string program;
    std::string image;
};

Result<Runtime> read_runtime(const NodeInvocation& invocation) {
    Runtime runtime{.program = trimmed_param(invocation, "runtime", "docker"),
                    .image = trimmed_param(invocation, "image")};
    if (runtime.program != "docker" && runtime.program != "podman") {
        return fail(ErrorKind::Input,
                    "runtime must be 'docker' or 'podman', got '" + runtime.program + "'");
    }
    if (runtime.image.empty()) return fail(ErrorKind::Input, "image is required");
    // The runtime would read it as one of its options.
    if (runtime.image.starts_with('-'))
        return fail(ErrorKind::Input, "image must not start with '-'");
    return runtime;
}

bool is_regular_file(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::string not_found(std::string_view runtime) {
    return std::string(runtime) + " not found on PATH";
}

void append_each(std::vector<std::string>& args, std::string_view flag, std::string_view lines) {
    for (auto& line : web::split_lines(lines)) {
        args.emplace_back(flag);
        args.push_back(std::move(line));
    }
}

}  // namespace

ServiceContainer::ServiceContainer(std::string runtime, std::string container_id,
                                   std::string kill_strategy,
                                   std::shared_ptr<const ProcessSettings> settings)
    : runtime_(std::move(runtime)),
      container_id_(std::move(container_id)),
      kill_strategy_(std::move(kill_strategy)),
      settings_(std::move(settings)) {}

std::string ServiceContainer::label() const { return text::truncate_utf16(container_id_, 12); }

asio::awaitable<Status> ServiceContainer::teardown(std::string kill_strategy,
                                                   std::uint32_t grace_seconds) {
    const auto run = [this](std::vector<std::string> args) {
        return runtime::run_process(ProcessSpec{.program = runtime_,
                                                .args = std::move(args),
                                                .capture_limit = 64 * 1024,
                                                .strip_credentials = true,
                                                .settings = settings_});
    };
    if (kill_strategy == "graceful") {
        auto stop = run({"stop", "-t", std::to_string(grace_seconds), container_id_});
        (void)co_await std::move(stop);
    }
    auto remove = run({"rm", "-f", container_id_});
    (void)co_await std::move(remove);
    co_return Status{};
}

asio::awaitable<NodeOutcome> container_run(const NodeInvocation& invocation,
                                           const FlowRuntimeContext& context) {
    const auto runtime = read_runtime(invocation);
    if (!runtime) co_return detail::failed(runtime.error());
    const std::string flow_text = trimmed_param(invocation, "flow");
    if (flow_text.empty()) co_return NodeOutcome::failed("flow is required");
    const std::string flow = procs::resolve_path(flow_text, invocation.base_directory);
    if (!is_regular_file(flow)) co_return NodeOutcome::failed("flow not found: " + flow);
    const auto settings = detail::read_run_settings(invocation);
    if (!settings) co_return detail::failed(settings.error());
    const auto secret_env = nodes::param(invocation, "secretEnv");
    const auto environment =
        procs::read_env(nodes::param(invocation, "env"), secret_env, context.credentials);
    if (!environment) co_return detail::failed(environment.error());
    auto secrets = procs::secret_values(*environment, secret_env);

    auto write = [&environment] { return write_env_file(*environment); };
    const auto env_file = co_await nodes::on_blocking_thread(context, std::move(write));
    if (!env_file) co_return NodeOutcome::failed("could not write container env-file");
    std::vector<std::string> args = {"run",
                                     "--rm",
                                     "-i",
                                     "--name",
                                     "brelk-" + platform::new_uuid_text(),
                                     "--env-file",
                                     env_file->file.path().string(),
                                     "-v",
                                     flow + ":" + std::string(kFlowMountTarget) + ":ro"};
    append_each(args, "-v", param_or(invocation, "mounts"));
    if (const auto folder = trimmed_param(invocation, "workingDirectory"); !folder.empty()) {
        args.insert(args.end(), {"-w", folder});
    }
    args.push_back(runtime->image);
    args.insert(args.end(),
                {"brelk", "run", std::string(kFlowMountTarget), "--output-format", "json"});

    std::optional<std::string> input = std::string();
    if (nodes::input_value(invocation, "in") != nullptr)
        input = nodes::input_text(invocation, "in");
    ProcessSpec spec{.program = runtime->program,
                     .args = std::move(args),
                     .stdin_text = std::move(input),
                     .timeout_ms = settings->timeout_ms(),
                     .capture_limit = detail::kCaptureLimit,
                     .line_sink = procs::masked_sink(invocation.log_sink, secrets),
                     .strip_credentials = true,
                     .settings = context.process_settings};
    const auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done) co_return NodeOutcome::failed(not_found(runtime->program));
    co_return procs::masked_failure(procs::result_outcome("container", settings->timeout_seconds,
                                                          settings->fail_on_nonzero, *done),
                                    secrets);
}

asio::awaitable<NodeOutcome> container_service_start(const NodeInvocation& invocation,
                                                     const FlowRuntimeContext& context) {
    const std::string scope_id = trimmed_param(invocation, "scopeId");
    if (scope_id.empty()) co_return NodeOutcome::failed("scopeId is required");
    const auto runtime = read_runtime(invocation);
    if (!runtime) co_return detail::failed(runtime.error());
    const std::string network = trimmed_param(invocation, "network");
    if (network.starts_with('-')) co_return NodeOutcome::failed("network must not start with '-'");
    std::string kill_strategy = trimmed_param(invocation, "killStrategy", "graceful");
    const auto grace = number_text::parse_unsigned(trimmed_param(invocation, "graceSeconds", "5"));
    const std::uint32_t grace_seconds = grace && *grace <= std::numeric_limits<std::uint32_t>::max()
                                            ? static_cast<std::uint32_t>(*grace)
                                            : kDefaultGraceSeconds;
    const auto start =
        number_text::parse_unsigned(trimmed_param(invocation, "startTimeoutSeconds", "30"));
    const std::uint64_t start_seconds = start && *start <= std::numeric_limits<std::uint32_t>::max()
                                            ? *start
                                            : kDefaultStartTimeoutSeconds;

    std::vector<std::string> args = {"run",     "-d",
                                     "--name",  "brelk-svc-" + platform::new_uuid_text(),
                                     "--label", "brelk.managed=1",
                                     "--label", "brelk.scope=" + scope_id};
    append_each(args, "-p", param_or(invocation, "ports"));
    append_each(args, "-v", param_or(invocation, "volumes"));
    if (!network.empty()) args.insert(args.end(), {"--network", network});
    args.push_back(runtime->image);
    if (const auto command = trimmed_param(invocation, "command"); !command.empty()) {
        args.push_back(command);
        for (auto& line : web::split_lines(param_or(invocation, "args")))
            args.push_back(std::move(line));
    }

    ProcessSpec spec{.program = runtime->program,
                     .args = std::move(args),
                     .stdin_text = std::string(),
                     .timeout_ms = start_seconds * 1'000,
                     .capture_limit = detail::kCaptureLimit,
                     .strip_credentials = true,
                     .settings = context.process_settings};
    const auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done) co_return NodeOutcome::failed(not_found(runtime->program));
    if (done->timed_out || done->exit_code != 0) {
        co_return NodeOutcome::failed("container exited with code " +
                                      std::to_string(done->exit_code) + ": " +
                                      procs::tail_chars(done->stderr_text, kErrorTail));
    }
    std::string container_id(text::trim(done->stdout_text));
    NodeOutcome outcome = NodeOutcome::with_text("out", container_id);
    outcome.scope_effect = ScopeOpen{
        scope_id, kill_strategy, grace_seconds,
        std::make_shared<ServiceContainer>(runtime->program, std::move(container_id),
                                           std::move(kill_strategy), context.process_settings)};
    co_return outcome;
}

}  // namespace brelk::flow::nodes_ext
