#include "brelk/shell/sandbox.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "brelk/platform/landlock.hpp"
#include "brelk/shell/runner.hpp"

namespace brelk::shell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// SandboxError

SandboxError SandboxError::system_call(std::string function, int code) {
    SandboxError e;
    e.kind = Kind::SystemCall;
    e.function = std::move(function);
    e.code = static_cast<std::uint32_t>(code);
    return e;
}

SandboxError SandboxError::io(int code) {
    SandboxError e;
    e.kind = Kind::Io;
    e.code = static_cast<std::uint32_t>(code);
    e.text = std::strerror(code);
    return e;
}

SandboxError SandboxError::message(std::string text) {
    SandboxError e;
    e.kind = Kind::Message;
    e.text = std::move(text);
    return e;
}

SandboxError SandboxError::portable_data_directory(std::string path, std::string detail) {
    SandboxError e;
    e.kind = Kind::PortableDataDirectory;
    e.path = std::move(path);
    e.text = std::move(detail);
    return e;
}

SandboxError SandboxError::session_store_lock(std::string path, std::string detail) {
    SandboxError e;
    e.kind = Kind::SessionStoreLock;
    e.path = std::move(path);
    e.text = std::move(detail);
    return e;
}

std::string SandboxError::display() const {
    switch (kind) {
        case Kind::SystemCall:
            return "Windows read-only sandbox failed in " + function + " (Win32 error " +
                   std::to_string(code) + ").";
        case Kind::PortableDataDirectory:
            return "Cannot use portable data directory " + path + ": " + text;
        case Kind::SessionStoreLock:
            return "Cannot lock session store " + path + ": " + text;
        case Kind::Io:
        case Kind::Message:
            return text;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// ShellChild

ShellChild::ShellChild(platform::Process process)
    : process_(std::make_shared<platform::Process>(std::move(process))) {}

pid_t ShellChild::id() const { return process_->id(); }
platform::PipeEnd ShellChild::take_stdin() const { return process_->take_stdin(); }
platform::PipeEnd ShellChild::take_stdout() const { return process_->take_stdout(); }
platform::PipeEnd ShellChild::take_stderr() const { return process_->take_stderr(); }
std::optional<int> ShellChild::try_wait() const { return process_->try_wait(); }
int ShellChild::exit_fd() const { return process_->exit_fd(); }

std::expected<std::optional<int>, SandboxError> ShellChild::try_wait_checked() const {
    return process_->try_wait();
}

std::expected<int, SandboxError> ShellChild::wait() const {
    auto code = process_->wait();
    if (!code) return std::unexpected(SandboxError::message(code.error().message));
    return *code;
}

std::expected<std::optional<int>, SandboxError> ShellChild::wait_timeout(
    std::chrono::milliseconds timeout) const {
    auto code = process_->wait_for(timeout);
    if (!code) return std::unexpected(SandboxError::message(code.error().message));
    return *code;
}

void ShellChild::kill() const { process_->kill(); }
void ShellChild::terminate(std::chrono::milliseconds grace) const { process_->terminate(grace); }
std::function<void()> ShellChild::kill_handle() const { return process_->kill_handle(); }

// ---------------------------------------------------------------------------------------------
// Launchers

namespace {

platform::SpawnOptions spawn_options(const ShellCommandSpec& spec) {
    platform::SpawnOptions options;
    options.program = spec.program;
    options.arguments = spec.arguments;
    options.working_directory = spec.working_directory;
    // Commands never get the user's terminal: no controlling terminal to read, write or type into.
    options.new_session = true;
    options.environment.reserve(spec.environment.size());
    for (const auto& [name, value] : spec.environment)
        options.environment.push_back(name + "=" + value);
    return options;
}

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::string absolute_text(const std::string& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec);
    return (ec ? fs::path(path) : abs).lexically_normal().string();
}

}  // namespace

std::expected<ShellChild, SandboxError> PlainLauncher::spawn(const ShellCommandSpec& spec) {
    auto process = platform::Process::spawn(spawn_options(spec));
    if (!process) return std::unexpected(sandbox::spawn_failure(spec.program));
    return ShellChild(std::move(*process));
}

struct LandlockLauncher::Ready {
    platform::LandlockRuleset ruleset;
};

LandlockLauncher::LandlockLauncher(std::string scratch_folder, std::vector<std::string> write_roots)
    : scratch_folder_(std::move(scratch_folder)), write_roots_(std::move(write_roots)) {}
LandlockLauncher::~LandlockLauncher() = default;

std::expected<int, SandboxError> LandlockLauncher::ready_ruleset() {
    const std::lock_guard lock(mutex_);
    if (ready_) return ready_->ruleset.fd();

    std::error_code ec;
    fs::create_directories(scratch_folder_, ec);
    if (ec) return std::unexpected(SandboxError::io(ec.value()));
    std::vector<std::string> folders{scratch_folder_};
    const std::string scratch_abs = absolute_text(scratch_folder_);
    for (const auto& root : write_roots_) {
        if (is_blank(root) || absolute_text(root) == scratch_abs) continue;
        fs::create_directories(root, ec);
        if (ec) return std::unexpected(SandboxError::io(ec.value()));
        struct stat info {};
        if (::lstat(root.c_str(), &info) != 0) return std::unexpected(SandboxError::io(errno));
        if (S_ISLNK(info.st_mode)) {
            return std::unexpected(
                SandboxError::message("Windows Low Integrity sandbox cannot label a symbolic link "
                                      "or junction workspace."));
        }
        folders.push_back(root);
    }
    auto ruleset = platform::LandlockRuleset::write_guard(folders, {"/dev/null"});
    if (!ruleset)
        return std::unexpected(
            SandboxError::system_call(ruleset.error().function, ruleset.error().code));
    ready_ = std::make_unique<Ready>(Ready{std::move(*ruleset)});
    return ready_->ruleset.fd();
}

std::expected<void, SandboxError> LandlockLauncher::prepare() {
    auto fd = ready_ruleset();
    if (!fd) return std::unexpected(fd.error());
    return {};
}

std::expected<ShellChild, SandboxError> LandlockLauncher::spawn(const ShellCommandSpec& spec) {
    auto fd = ready_ruleset();
    if (!fd) return std::unexpected(fd.error());
    auto options = spawn_options(spec);
    options.landlock_ruleset = *fd;
    auto process = platform::Process::spawn(options);
    if (!process) {
        const auto& failure = process.error();
        if (failure.step == "execve") return std::unexpected(sandbox::spawn_failure(spec.program));
        return std::unexpected(SandboxError::system_call(failure.step, failure.code));
    }
    return ShellChild(std::move(*process));
}

std::optional<std::string> LandlockLauncher::explain_refused_write(
    std::string_view output, const std::string& working_directory) const {
    sandbox::WritablePlaces writable{write_roots_, !write_roots_.empty()};
    writable.roots.push_back(scratch_folder_);
    writable.roots.emplace_back("/dev/null");
    return sandbox::refused_write_note(output, writable, working_directory);
}

namespace sandbox {

ProcessLauncherPtr prepare(const SandboxSettings& settings) {
    if (settings.override_a || settings.override_b) return std::make_shared<PlainLauncher>();
    // A read-only session is sandboxed whatever the write-sandbox switch says: its commands
    // may write only to the scratch folder.
    if (settings.read_only) {
        return std::make_shared<LandlockLauncher>(settings.scratch_folder,
                                                  std::vector<std::string>{});
    }
    if (!settings.force && !settings.write_sandbox) return std::make_shared<PlainLauncher>();
    if (settings.write_sandbox) {
        std::vector<std::string> roots;
        if (!is_blank(settings.workspace_folder)) roots.push_back(settings.workspace_folder);
        if (settings.further_folder && !is_blank(*settings.further_folder))
            roots.push_back(*settings.further_folder);
        return std::make_shared<LandlockLauncher>(settings.scratch_folder, std::move(roots));
    }
    return std::make_shared<PlainLauncher>();
}

SandboxError spawn_failure(const std::string& program) {
    const std::string powershell = runner::powershell_path();
    const bool is_powershell =
        program.size() == powershell.size() &&
        std::equal(program.begin(), program.end(), powershell.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    const std::string display = is_powershell ? "Windows PowerShell 5.1" : program;
    return SandboxError::message(display + " could not be started (" + program + ").");
}

std::optional<std::string> require_plain_dir(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) return "Expected a directory without a link: " + path + ".";
    return std::nullopt;
}

}  // namespace sandbox

}  // namespace brelk::shell
