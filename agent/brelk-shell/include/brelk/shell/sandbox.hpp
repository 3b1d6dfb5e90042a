#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/platform/process.hpp"

namespace brelk::shell {

// Variable name to value, sorted by name in byte order.
using EnvMap = std::map<std::string, std::string>;

// How a shell process is started: exactly this program, arguments and environment.
struct ShellCommandSpec {
    std::string program;
    std::vector<std::string> arguments;
    std::string working_directory;  // empty: the launcher's own
    EnvMap environment;
};

// The error of the launchers and the sandbox.
struct SandboxError {
    enum class Kind { SystemCall, PortableDataDirectory, SessionStoreLock, Io, Message };
    Kind kind = Kind::Message;
    std::string function;    // SystemCall
    std::uint32_t code = 0;  // SystemCall: errno; Io: errno
    std::string path;        // PortableDataDirectory, SessionStoreLock
    std::string text;        // detail, I/O text or message

    static SandboxError system_call(std::string function, int code);
    static SandboxError io(int code);
    static SandboxError message(std::string text);
    static SandboxError portable_data_directory(std::string path, std::string detail);
    static SandboxError session_store_lock(std::string path, std::string detail);

    std::string display() const;
    friend bool operator==(const SandboxError&, const SandboxError&) = default;
};

// What the session start-up decides about the sandbox.
struct SandboxSettings {
    std::string workspace_folder;
    std::string scratch_folder;
    std::optional<std::string> further_folder;
    bool read_only = false;
    bool write_sandbox = false;
    bool override_a = false;  // either override rules the sandbox out
    bool override_b = false;
    bool force = false;  // asks for the sandbox when write_sandbox is off
};

// A started shell process: its own process group, killed with everything it started when
// the last copy is dropped. Copies share the process; every operation is thread-safe.
class ShellChild {
  public:
    explicit ShellChild(platform::Process process);

    pid_t id() const;
    platform::PipeEnd take_stdin() const;
    platform::PipeEnd take_stdout() const;
    platform::PipeEnd take_stderr() const;
    std::optional<int> try_wait() const;
    std::expected<std::optional<int>, SandboxError> try_wait_checked() const;
    std::expected<int, SandboxError> wait() const;
    std::expected<std::optional<int>, SandboxError> wait_timeout(
        std::chrono::milliseconds timeout) const;
    // SIGKILL to the whole group.
    void kill() const;
    // SIGTERM to the group, up to `grace` for the shell to end, then SIGKILL to the group.
    void terminate(std::chrono::milliseconds grace) const;
    // Kills the group later from any thread; does nothing once every child copy is gone.
    std::function<void()> kill_handle() const;
    // Readable when the process has exited (a pidfd), or -1.
    int exit_fd() const;

  private:
    std::shared_ptr<platform::Process> process_;
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    virtual std::expected<void, SandboxError> prepare() = 0;
    virtual std::expected<ShellChild, SandboxError> spawn(const ShellCommandSpec& spec) = 0;
    // True when children run inside the write sandbox.
    virtual bool sandboxed() const = 0;
    // For a failed command: one line saying the sandbox refused a write its output names,
    // when that path lies outside what the sandbox lets it write. Nothing otherwise.
    virtual std::optional<std::string> explain_refused_write(
        std::string_view /*output*/, const std::string& /*working_directory*/) const {
        return std::nullopt;
    }
};
using ProcessLauncherPtr = std::shared_ptr<ProcessLauncher>;

// Starts children with the given environment only, pipes for the three standard streams
// and a session of their own without a controlling terminal (as every launcher does).
class PlainLauncher final : public ProcessLauncher {
  public:
    std::expected<void, SandboxError> prepare() override { return {}; }
    std::expected<ShellChild, SandboxError> spawn(const ShellCommandSpec& spec) override;
    bool sandboxed() const override { return false; }
};

// Starts children under a Landlock ruleset that lets them write only below the scratch
// folder and the write roots (and to /dev/null); terminals can be neither written nor
// controlled. The ruleset is applied in
// the child before exec, so every descendant inherits it. Without Landlock in the kernel,
// prepare and spawn fail: nothing runs unsandboxed.
class LandlockLauncher final : public ProcessLauncher {
  public:
    LandlockLauncher(std::string scratch_folder, std::vector<std::string> write_roots);
    ~LandlockLauncher() override;
    std::expected<void, SandboxError> prepare() override;
    std::expected<ShellChild, SandboxError> spawn(const ShellCommandSpec& spec) override;
    bool sandboxed() const override { return true; }
    std::optional<std::string> explain_refused_write(
        std::string_view output, const std::string& working_directory) const override;

    const std::string& scratch_folder() const { return scratch_folder_; }
    const std::vector<std::string>& write_roots() const { return write_roots_; }

  private:
    struct Ready;
    std::expected<int, SandboxError> ready_ruleset();

    const std::string scratch_folder_;
    const std::vector<std::string> write_roots_;
    std::mutex mutex_;
    std::unique_ptr<Ready> ready_;  // set once the folders exist and the ruleset is built
};

namespace sandbox {

// Chooses the launcher for a session; never fails.
ProcessLauncherPtr prepare(const SandboxSettings& settings);

// "{display name} could not be started ({program})."
SandboxError spawn_failure(const std::string& program);

// Nothing when the path is missing or not a symbolic link; "Expected a directory without a
// link: {path}." for a link; the I/O text when the path cannot be examined.
std::optional<std::string> require_plain_dir(const std::string& path);

// What a command may write inside a sandbox.
struct WritablePlaces {
    std::vector<std::string> roots;  // every folder (or file) the sandbox lets it write
    bool workspace = false;          // the workspace is one of them
};

// Reads the lines of `output` that say a write was refused ("Permission denied", "Read-only
// file system", EACCES, EROFS) and the path each names; relative paths are read from
// `working_directory`. For the first such path outside every writable root: "The sandbox kept
// this command's writes inside the workspace: {path} is outside it." (a read-only session:
// "The sandbox of this read-only session kept this command from writing {path}."). Nothing
// when no refusal names a path, or every named path is one the sandbox lets it write or one
// this process could not write either (the file system's own permissions refused it).
std::optional<std::string> refused_write_note(std::string_view output,
                                              const WritablePlaces& writable,
                                              const std::string& working_directory);

}  // namespace sandbox

}  // namespace brelk::shell
