#pragma once

// Finds the running host of this build for the data folder, or starts it.
//
//     HostConnector connector(paths, bundle);
//     auto host = connector.ConnectAsync(project, token);   // blocks up to 20 s
//     if (!host && host.error().Busy) handOver(host.error().Busy->Desktop);
//
// Desktops take turns through connect.lock; a desktop that launched a host
// leaves its pid in starting.json, a lease that holds other desktops back for
// 30 s while that process lives; host.lock tells whether a host still holds the
// folder. A host is accepted once host.json says it serves, it is not draining
// and its pid still runs with the recorded start time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/local_json_context.hpp"
#include "brelk/desktop/tov_paths.hpp"
#include "brelk/platform/file_lock.hpp"

namespace brelk::desktop {

// Whether a pid still names the process that started at a given time.
class IProcessLiveness {
  public:
    virtual ~IProcessLiveness() = default;
    // The start of a live process in ms since 1970-01-01 UTC; none when it has ended.
    virtual std::optional<std::int64_t> GetStartUnixMs(std::int32_t pid) const = 0;
};

class SystemProcessLiveness final : public IProcessLiveness {
  public:
    std::optional<std::int64_t> GetStartUnixMs(std::int32_t pid) const override;
};

// True when the pid is alive and started at exactly `expectedStart`.
bool IsAlive(const IProcessLiveness& liveness, std::int32_t pid, std::int64_t expectedStart);

// Exclusive lock files: connect.lock, host.lock probes, window.lock, bundle.lock.
struct LocalEndpoint {
    // Creates the folder when missing and takes the file without waiting; Conflict
    // while another holder has it.
    static Result<platform::FileLock> Own(const std::filesystem::path& path);
    // Retries Own every 50 ms while it conflicts; Cancelled when the token ends first.
    static Result<platform::FileLock> AcquireAsync(const std::filesystem::path& path,
                                                   const common::CancellationToken& token);
};

// host.json and starting.json of a data folder.
struct HostDiscovery {
    // The serving host of the folder: none when host.json is missing, unreadable,
    // starting, without address or pid, or its process is gone or another one.
    static std::optional<HostInstance> Find(const std::filesystem::path& root,
                                            const IProcessLiveness& liveness);
    static std::optional<HostInstance> Find(const std::filesystem::path& root);

    // Writes the lease of a launched pid with its start time (0 when unknown).
    static Status WriteLease(const std::filesystem::path& path, std::int32_t pid,
                             const IProcessLiveness& liveness);
    // The lease holds for 30 s from the process's start, while that process lives.
    static bool LeaseIsLive(const std::filesystem::path& path, const IProcessLiveness& liveness,
                            std::int64_t nowUnixMs);
};

// A busy host of another build: its desktop must take over.
struct BusyHostBuild {
    std::string Desktop;  // the other build's desktop program
};

struct ConnectError {
    Error error;
    std::optional<BusyHostBuild> Busy;  // set with "The current round will continue ..."
};

class HostConnector {
  public:
    struct Options {
        std::string AcceptLanguage;  // for the stop request to another build's host
        std::shared_ptr<const IProcessLiveness> Liveness;  // none: the system's
        std::function<std::int64_t()> NowUnixMs;           // none: the system clock
        std::chrono::milliseconds Budget = std::chrono::seconds(20);
    };

    HostConnector(TovPaths paths, std::filesystem::path bundle, Options options);
    HostConnector(TovPaths paths, std::filesystem::path bundle);

    // The serving host of this build, launched when needed (at most 3 times).
    // Errors: Cancelled (the 20 s budget or the token); Io "Host exited during
    // startup."; NotFound "TOV host not found."; a BusyHostBuild; NotFound "Could
    // not find the desktop for the active host’s build."; Parse "Could not locate
    // the active host’s build directory."; the launch's and the stop request's.
    std::expected<HostInstance, ConnectError> ConnectAsync(
        std::string_view project, const common::CancellationToken& token) const;

    // <bundle>/host/brelk-tov-host.
    std::filesystem::path Executable() const;
    // True when no host holds host.lock (the probe creates the file).
    bool HostReleased() const;

    // The desktop program of the build that holds `hostExecutable`:
    // <build>/desktop/Brelk.Tov, the build being the folder above host/; outside
    // the portable layout the build must be a 24-hex-digit folder of
    // <root>/versions.
    static Result<std::filesystem::path> PairedDesktop(const std::filesystem::path& root,
                                                       const std::filesystem::path& hostExecutable,
                                                       bool portable);

    const TovPaths& Paths() const noexcept { return paths_; }

  private:
    TovPaths paths_;
    std::filesystem::path bundle_;
    Options options_;
};

}  // namespace brelk::desktop
