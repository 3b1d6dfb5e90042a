#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/platform/child_reaper.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/platform/system_info.hpp"
#include "brelk/shell/captured_output.hpp"
#include "brelk/shell/sandbox.hpp"

namespace brelk::shell {

enum class ShellKind { PowerShell, Bash };
enum class OutputStream { Stdout, Stderr };

// Receives each decoded piece of a running command's output (never empty, valid UTF-8),
// from the reader threads, in the order read from each stream. Must be thread-safe.
using LiveOutputSink = std::function<void(OutputStream stream, std::string_view text)>;

// Per session, fixed after creation.
struct ShellRunnerOptions {
    std::string working_directory;
    std::vector<std::string> hidden_variable_patterns;  // the policy's hiddenEnv, or empty
    std::optional<std::filesystem::path> spill_folder;  // absent: output kept in memory only
    std::optional<std::filesystem::path> scratch_folder;
    std::optional<std::filesystem::path> temp_folder;
    std::optional<std::filesystem::path> module_cache_folder;
    std::optional<std::string> provider_key_variable;
    std::function<bool(std::string_view name)> secret_name_test;
    std::function<void(EnvMap&)> environment_extender;
    std::size_t warm_pool_size = 0;
    bool quiet_tools = false;
    bool redirect_caches = false;
    bool sandboxed =
        false;  // set by the runner from its launcher: temporary files go to the temp folder
};

struct ShellRunRequest {
    std::string script;
    std::optional<std::uint64_t> timeout_seconds;  // hard time-out; none when absent
    common::CancellationToken cancellation;        // a fresh token never fires
    std::shared_ptr<LiveOutputSink> live_output;   // may be null
};

struct ShellResult {
    CapturedOutput out;  // standard output (after a ready line)
    CapturedOutput err;  // standard error
    int exit_code = 0;   // -1 when the run timed out
    bool timed_out = false;
    // A failed sandboxed command whose output shows the sandbox refused a write: why, in
    // one line.
    std::optional<std::string> sandbox_note;

    // {"exitCode", "stderr", "stdout", "timedOut"}, and "sandbox" with the note
    nlohmann::json to_json() const;
};

struct ShellError {
    enum class Kind { Sandbox, Message, Cancelled, Io };
    Kind kind = Kind::Message;
    SandboxError sandbox;  // Sandbox
    std::string text;      // Message; Io: the system's text
    int code = 0;          // Io: errno

    static ShellError from_sandbox(SandboxError e);
    static ShellError message(std::string text);
    static ShellError cancelled();
    static ShellError io(int code);
    static ShellError io_text(std::string text);

    // "Shell command was cancelled." for Cancelled; otherwise the carried text.
    std::string display() const;
};

using ShellOutcome = std::expected<ShellResult, ShellError>;

// A pipe read end with bytes that were read ahead (the rest of the line after a ready line).
class BufferedReader {
  public:
    BufferedReader() = default;
    explicit BufferedReader(platform::PipeEnd fd) : fd_(std::move(fd)) {}

    bool valid() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    std::string& buffered() { return buffered_; }

    // Reads into `out`: buffered bytes first, then the pipe. 0 at the end of the stream.
    // With a stop wake descriptor, returns std::nullopt when it becomes readable first.
    Result<std::optional<std::size_t>> read(std::span<char> out, int stop_fd = -1);

  private:
    platform::PipeEnd fd_;
    std::string buffered_;
};

namespace runner {

// A stop flag that also wakes threads blocked in poll.
class StopFlag {
  public:
    StopFlag();
    void set();
    bool is_set() const { return set_.load(); }
    int wake_fd() const { return wake_.get(); }

  private:
    std::atomic<bool> set_{false};
    platform::PipeEnd wake_;
};

// ---- Child environment ----------------------------------------------------------------------

// Sets a variable (names are case-sensitive on Linux).
void env_set(EnvMap& env, const std::string& name, const std::string& value);
// The environment of a shell process built from `inherited` ("NAME=value" entries).
EnvMap build_child_environment(const ShellRunnerOptions& options,
                               const std::vector<std::string>& inherited);
// The same from this process's own environment.
EnvMap build_child_environment(const ShellRunnerOptions& options);
// True for the provider credential variables that never reach a child (ASCII case ignored).
bool is_credential_variable(std::string_view name);
// `*` any run, `?` one character, case ignored.
bool matches_hidden_pattern(std::string_view name, std::string_view pattern);

// ---- Command lines ---------------------------------------------------------------------------

std::string shell_program(ShellKind kind);
std::vector<std::string> shell_arguments(ShellKind kind);
std::string shell_display_name(ShellKind kind);  // "Windows PowerShell 5.1" or "Bash"
std::string powershell_path();
std::string powershell_path(const std::optional<std::string>& system_root);
void adjust_shell_environment(ShellKind kind, EnvMap& env);
ShellCommandSpec shell_command_spec(ShellKind kind, const std::string& working_directory,
                                    EnvMap env);
// The script as the shell gets it: CRLF becomes LF for Bash.
std::string prepare_script(ShellKind kind, std::string_view script);
extern const char* const kPowerShellBootstrap;

// How a pre-started shell proves it is ready: an optional line written to its standard input
// first, then the line it prints.
struct ReadyHandshake {
    std::string stdin_prelude;
    std::string ready_line;
    std::string exited_message;
};
ReadyHandshake ready_handshake(ShellKind kind);
std::expected<void, ShellError> read_ready_line(BufferedReader& reader,
                                                const ReadyHandshake& handshake);
// The PowerShell check of a cold start; nothing for Bash or a warm shell.
std::expected<void, ShellError> powershell_handshake(BufferedReader& reader, bool already_warm,
                                                     ShellKind kind);

// ---- Streams ---------------------------------------------------------------------------------

// Reads a pipe to its end (or until `stop`), decoding UTF-8 with U+FFFD for invalid bytes and
// carrying incomplete sequences to the next read.
std::expected<void, ShellError> read_stream(BufferedReader& reader, CapturedOutput& capture,
                                            const StopFlag& stop, const LiveOutputSink* sink,
                                            OutputStream stream);
// Writes the script in chunks of at most 16384 bytes, then closes standard input.
void write_stdin(platform::PipeEnd in, std::string_view bytes, const StopFlag& stop);

// ---- Parallel reads --------------------------------------------------------------------------

using platform::MemoryStatus;
std::size_t parallel_read_capacity();
std::size_t parallel_read_capacity(std::size_t cpu, std::optional<MemoryStatus> memory);

}  // namespace runner

class WarmPool;

// The shell executor of one session.
class ShellRunner : public std::enable_shared_from_this<ShellRunner> {
  public:
    // Builds the runner and, when the pool size is above 0, its warm pool.
    static std::shared_ptr<ShellRunner> create(ShellRunnerOptions options,
                                               ProcessLauncherPtr launcher, ShellKind kind);
    ~ShellRunner();
    ShellRunner(const ShellRunner&) = delete;
    ShellRunner& operator=(const ShellRunner&) = delete;

    // Runs one script; blocks the calling thread until the command ends.
    ShellOutcome run_blocking(const ShellRunRequest& request) const;
    // Runs one script on its own threads. Cancelling the awaiting operation (Asio
    // per-operation cancellation) or the request's token kills the process group.
    boost::asio::awaitable<ShellOutcome> run(ShellRunRequest request) const;

    void prewarm() const;
    void recycle() const;
    void close() const;

    const ShellRunnerOptions& options() const { return options_; }
    ShellKind kind() const { return kind_; }
    const ProcessLauncherPtr& launcher() const { return launcher_; }
    const std::shared_ptr<WarmPool>& pool() const { return pool_; }

  private:
    ShellRunner(ShellRunnerOptions options, ProcessLauncherPtr launcher, ShellKind kind);

    ShellRunnerOptions options_;
    ProcessLauncherPtr launcher_;
    std::shared_ptr<WarmPool> pool_;
    ShellKind kind_;
    std::shared_ptr<platform::ChildReaper::Session> leftovers_;
};

}  // namespace brelk::shell
