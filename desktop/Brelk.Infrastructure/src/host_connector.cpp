#include "brelk/desktop/host_connector.hpp"

#include <cctype>
#include <chrono>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/cancel_timer.hpp"
#include "brelk/desktop/detached_process_launcher.hpp"
#include "brelk/desktop/tov_host_client.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPass{100};
constexpr std::chrono::milliseconds kLockPoll{50};
constexpr std::int64_t kLeaseMs = 30'000;
constexpr int kMaxLaunches = 3;

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ConnectError error_of(Error error) { return ConnectError{std::move(error), std::nullopt}; }

std::unexpected<ConnectError> cancelled() {
    return std::unexpected(error_of(Error::cancelled(common::kCancelledMessage)));
}

bool is_hex_name(const std::string& name) {
    if (name.size() != 24) return false;
    for (const char c : name) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> SystemProcessLiveness::GetStartUnixMs(std::int32_t pid) const {
    if (pid <= 0) return std::nullopt;
    return tov::local::process_start_time(static_cast<pid_t>(pid));
}

bool IsAlive(const IProcessLiveness& liveness, std::int32_t pid, std::int64_t expectedStart) {
    const auto start = liveness.GetStartUnixMs(pid);
    return start && *start == expectedStart;
}

Result<platform::FileLock> LocalEndpoint::Own(const fs::path& path) {
    if (!fs::is_directory(path.parent_path())) {
        if (auto made = platform::make_private_dirs(path.parent_path()); !made)
            return std::unexpected(made.error());
    }
    return platform::FileLock::try_lock(path);
}

Result<platform::FileLock> LocalEndpoint::AcquireAsync(const fs::path& path,
                                                       const common::CancellationToken& token) {
    for (;;) {
        if (token.is_cancelled()) return fail(ErrorKind::Cancelled, common::kCancelledMessage);
        auto lock = Own(path);
        if (lock || lock.error().kind != ErrorKind::Conflict) return lock;
        if (!WaitFor(token, kLockPoll))
            return fail(ErrorKind::Cancelled, common::kCancelledMessage);
    }
}

std::optional<HostInstance> HostDiscovery::Find(const fs::path& root,
                                                const IProcessLiveness& liveness) {
    auto host =
        AtomicJsonFile::TryRead<HostInstance>(root / "host.json", LocalJsonContext::Default);
    if (!host || host->starting || !host->address || host->address->empty() || host->pid <= 0)
        return std::nullopt;
    if (!IsAlive(liveness, host->pid, host->started)) return std::nullopt;
    return host;
}

std::optional<HostInstance> HostDiscovery::Find(const fs::path& root) {
    return Find(root, SystemProcessLiveness());
}

Status HostDiscovery::WriteLease(const fs::path& path, std::int32_t pid,
                                 const IProcessLiveness& liveness) {
    const StartingLease lease{pid, liveness.GetStartUnixMs(pid).value_or(0)};
    return AtomicJsonFile::Write(path, lease, LocalJsonContext::Default);
}

bool HostDiscovery::LeaseIsLive(const fs::path& path, const IProcessLiveness& liveness,
                                std::int64_t nowUnixMs) {
    const auto lease = AtomicJsonFile::TryRead<StartingLease>(path, LocalJsonContext::Default);
    if (!lease || lease->startedAtUnixMs == 0) return false;
    return nowUnixMs - lease->startedAtUnixMs < kLeaseMs &&
           IsAlive(liveness, lease->pid, lease->startedAtUnixMs);
}

// ---------------------------------------------------------------------------------------------

HostConnector::HostConnector(TovPaths paths, fs::path bundle, Options options)
    : paths_(std::move(paths)), bundle_(std::move(bundle)), options_(std::move(options)) {
    if (!options_.Liveness) options_.Liveness = std::make_shared<SystemProcessLiveness>();
    if (!options_.NowUnixMs) options_.NowUnixMs = system_now_ms;
}

HostConnector::HostConnector(TovPaths paths, fs::path bundle)
    : HostConnector(std::move(paths), std::move(bundle), Options{}) {}

fs::path HostConnector::Executable() const {
    return bundle_ / "host" / TovPaths::Binary("brelk-tov-host");
}

bool HostConnector::HostReleased() const {
    auto probe = LocalEndpoint::Own(fs::path(paths_.Root) / "host.lock");
    return probe.has_value();
}

Result<fs::path> HostConnector::PairedDesktop(const fs::path& root, const fs::path& hostExecutable,
                                              bool portable) {
    const auto not_found = [] {
        return fail(ErrorKind::Parse, std::string(TovText::Get(tov_keys::HostBuildNotFound)));
    };
    const fs::path build = hostExecutable.parent_path().parent_path();
    if (build.empty() ||
        !TovPaths::PathComparer((build / "host" / TovPaths::Binary("brelk-tov-host")).string(),
                                hostExecutable.string())) {
        return not_found();
    }
    if (!portable) {
        const fs::path versions = fs::absolute(root) / "versions";
        if (!TovPaths::PathComparer(build.parent_path().string(),
                                    versions.lexically_normal().string()) ||
            !is_hex_name(build.filename().string())) {
            return not_found();
        }
    }
    return build / "desktop" / TovPaths::Binary("Brelk.Tov");
}

std::expected<HostInstance, ConnectError> HostConnector::ConnectAsync(
    std::string_view project, const common::CancellationToken& token) const {
    const CancelAfter budget(token, options_.Budget);
    const auto& within = budget.Token();
    auto lock = LocalEndpoint::AcquireAsync(fs::path(paths_.Root) / "connect.lock", within);
    if (!lock) return std::unexpected(error_of(lock.error()));

    const fs::path root(paths_.Root);
    const fs::path lease = root / "starting.json";
    const IProcessLiveness& liveness = *options_.Liveness;
    int launches = 0;
    bool stop_requested = false;
    for (;;) {
        if (within.is_cancelled()) return cancelled();
        const auto host = HostDiscovery::Find(root, liveness);
        if (!host) {
            if (!HostDiscovery::LeaseIsLive(lease, liveness, options_.NowUnixMs()) &&
                HostReleased()) {
                if (++launches > kMaxLaunches) {
                    return std::unexpected(error_of(
                        Error::io(std::string(TovText::Get(tov_keys::HostExitedDuringStartup)))));
                }
                const fs::path executable = Executable();
                if (!fs::exists(executable)) {
                    return std::unexpected(error_of(
                        Error::not_found(std::string(TovText::Get(tov_keys::TOVHostNotFound)))));
                }
                std::vector<std::string> arguments;
                if (paths_.Address)
                    arguments.insert(arguments.end(), {"--endpoint", *paths_.Address});
                if (paths_.Isolated())
                    arguments.insert(arguments.end(), {"--state-dir", paths_.Root});
                auto started = DetachedProcessLauncher::Start(executable.string(), arguments,
                                                              bundle_.string());
                if (!started) return std::unexpected(error_of(started.error()));
                if (auto written = HostDiscovery::WriteLease(lease, started->Id, liveness);
                    !written) {
                    return std::unexpected(error_of(written.error()));
                }
                stop_requested = false;
            }
        } else if (!host->draining && !stop_requested) {
            const std::string theirs = host->executable.value_or("");
            if (TovPaths::PathComparer(theirs, Executable().string())) return *host;
            // A host of another build: ask it to stop when idle.
            const TovHostClient client(
                *host, TovHostClient::Options{.AcceptLanguage = options_.AcceptLanguage});
            auto stopped = client.StopAsync(project, true, within);
            if (!stopped) {
                if (within.is_cancelled()) return cancelled();
                return std::unexpected(error_of(stopped.error()));
            }
            if (*stopped) {
                stop_requested = true;
            } else {
                auto desktop = PairedDesktop(root, theirs, paths_.Portable());
                if (!desktop) return std::unexpected(error_of(desktop.error()));
                if (!fs::exists(*desktop)) {
                    return std::unexpected(error_of(Error::not_found(
                        std::string(TovText::Get(tov_keys::PairedDesktopNotFound)))));
                }
                return std::unexpected(ConnectError{
                    Error::io(std::string(TovText::Get(tov_keys::ContinueInPairedDesktop))),
                    BusyHostBuild{desktop->string()}});
            }
        }
        if (!WaitFor(within, kPass)) return cancelled();
    }
}

}  // namespace brelk::desktop
