#pragma once

// The desktop's update state machine: asks an update source for a newer
// release, downloads it with progress, publishes every state as an
// UpdateSnapshot and applies a ready update on request.
//
//     TovUpdateService updates(std::make_shared<DisabledTovUpdateClient>(), log,
//                              [&](std::string_view stage, const Error* failure) { ... });
//     auto id = updates.SubscribeChanged([&](const UpdateSnapshot& s) { post([=] { show(s); }); });
//     updates.Start();
//     updates.CheckAndDownloadInBackground(true, token, [&](Result<UpdateSnapshot> r) { post(...);
//     });
//
// This edition's source (DisabledTovUpdateClient) is never available: every
// check answers at once with Unavailable. One check runs at a time; a second
// waits for it. CheckAndDownloadAsync blocks its caller until the check ends:
// the interface thread uses CheckAndDownloadInBackground, whose callback runs on
// the service's worker. Changed handlers run on the publishing thread and post
// to the interface thread themselves. Everything is safe from any thread.

#include <spdlog/logger.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::desktop {

enum class UpdateStatus : std::int32_t {
    Unavailable = 0,
    Idle = 1,
    Checking = 2,
    Downloading = 3,
    Ready = 4,
    UpToDate = 5,
    Failed = 6,
};

// "Unavailable", "Idle", ...
std::string_view to_string(UpdateStatus status) noexcept;

struct UpdateSnapshot {
    UpdateStatus Status = UpdateStatus::Unavailable;
    std::optional<std::string> Version;
    std::int32_t Progress = 0;         // percent, 0 to 100
    std::optional<std::string> Error;  // a text for the user

    friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

// An update source. Its calls block their thread and honour the token.
class ITovUpdateClient {
  public:
    virtual ~ITovUpdateClient() = default;
    virtual bool IsAvailable() const = 0;
    // Begins the source's own schedule of checks (the spans are the source's
    // defaults when none).
    virtual void Start(std::optional<std::chrono::milliseconds> firstCheck,
                       std::optional<std::chrono::milliseconds> interval) = 0;
    // The newer version, or none.
    virtual Result<std::optional<std::string>> Check(const common::CancellationToken& token) = 0;
    // Downloads a version, reporting progress in percent (any integer).
    virtual Status Download(std::string_view version, const std::function<void(int)>& progress,
                            const common::CancellationToken& token) = 0;
    // Applies the downloaded update and restarts the program.
    virtual Status ApplyAndRestart() = 0;
};

// The source of this edition: never available, finds, downloads and applies nothing.
class DisabledTovUpdateClient final : public ITovUpdateClient {
  public:
    bool IsAvailable() const override { return false; }
    void Start(std::optional<std::chrono::milliseconds>,
               std::optional<std::chrono::milliseconds>) override {}
    Result<std::optional<std::string>> Check(const common::CancellationToken&) override {
        return std::nullopt;
    }
    Status Download(std::string_view, const std::function<void(int)>&,
                    const common::CancellationToken&) override {
        return {};
    }
    Status ApplyAndRestart() override { return {}; }
};

class TovUpdateService {
  public:
    // Hears "ready", "applied" and "failed" (with the failure); may be called
    // from any thread.
    using Lifecycle = std::function<void(std::string_view stage, const Error* failure)>;
    using ChangedHandler = std::function<void(const UpdateSnapshot& snapshot)>;

    TovUpdateService(std::shared_ptr<ITovUpdateClient> client,
                     std::shared_ptr<spdlog::logger> logger, Lifecycle lifecycle = {});
    // Disposes, then waits for the background checks to end.
    ~TovUpdateService();
    TovUpdateService(const TovUpdateService&) = delete;
    TovUpdateService& operator=(const TovUpdateService&) = delete;

    UpdateSnapshot Current() const;
    // The Changed event: the handler gets every published snapshot.
    std::size_t SubscribeChanged(ChangedHandler handler);
    void UnsubscribeChanged(std::size_t id);

    // Begins the source's schedule; nothing with an unavailable source.
    void Start(std::optional<std::chrono::milliseconds> firstCheck = std::nullopt,
               std::optional<std::chrono::milliseconds> interval = std::nullopt);

    // Checks and downloads; the final snapshot of this check. `manual`: the user
    // asked (a failure then ends in Failed with "Could not check for updates. Try
    // again later.", a check without news in UpToDate). Cancelled when the token
    // or Dispose ends it (a running check publishes Idle first). Blocks.
    Result<UpdateSnapshot> CheckAndDownloadAsync(bool manual,
                                                 const common::CancellationToken& token);
    // The same on the service's worker; `done` runs there.
    void CheckAndDownloadInBackground(bool manual, common::CancellationToken token,
                                      std::function<void(Result<UpdateSnapshot>)> done);

    // Applies a Ready update and restarts; does nothing in any other state.
    Status ApplyAndRestart();

    // Cancels running and waiting checks; later calls do nothing.
    void Dispose();

  private:
    struct Worker;

    void Publish(const UpdateSnapshot& snapshot);
    Result<UpdateSnapshot> RunCheck(bool manual, const common::CancellationToken& linked);
    bool AcquireGate(const common::CancellationToken& token);
    void ReleaseGate();

    std::shared_ptr<ITovUpdateClient> client_;
    std::shared_ptr<spdlog::logger> logger_;
    Lifecycle lifecycle_;
    common::CancellationToken disposal_;

    mutable std::mutex mutex_;
    UpdateSnapshot current_;
    std::vector<std::pair<std::size_t, std::shared_ptr<const ChangedHandler>>> handlers_;
    std::size_t next_handler_ = 1;

    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool gate_taken_ = false;

    std::unique_ptr<Worker> worker_;
};

}  // namespace brelk::desktop
