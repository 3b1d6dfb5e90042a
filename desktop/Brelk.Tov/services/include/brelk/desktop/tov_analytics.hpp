#pragma once

// The desktop's product analytics: a few events (start, accepted commands,
// finished flows, updates) and error reports, each posted as one small JSON
// message by a sender thread.
//
//     auto analytics = std::make_shared<TovAnalytics>(std::nullopt, nullptr, log);  // inactive
//     analytics->Started(options.Background);
//     analytics->ReportError(AnalyticsErrorSource::DesktopPreparation, error, "prepare");
//     analytics->CompleteAsync().wait_for(500ms);
//
// The client is active only with credentials and a sender; this edition has
// neither, so every call returns at once, nothing is queued and no socket is
// ever opened. An active client queues at most 128 messages (a full queue drops
// the new one), sends each distinct error once per process, and never fails its
// caller: delivery failures are logged at Debug and skipped, nothing is retried.
// Credentials never reach a log line. Every call is safe from any thread.

#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/desktop_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

// Settings of an installation; none are built in.
struct AnalyticsCredentials {
    std::string ClientId;
    std::string ClientSecret;  // never logged
    std::string ProfileId;     // 32 lower-case hexadecimal digits
};

// Delivers one message to the analytics service's track endpoint.
class IAnalyticsSender {
  public:
    virtual ~IAnalyticsSender() = default;
    // Posts the JSON body with the credentials in the service's two headers,
    // within `limit`; the response's status code, or the failure (a time-out,
    // an HTTP failure, Cancelled once the token fires).
    virtual Result<int> Post(const AnalyticsCredentials& credentials, std::string_view body,
                             std::chrono::milliseconds limit,
                             const common::CancellationToken& token) = 0;
};

class TovAnalytics final : public IAnalyticsErrors {
  public:
    static constexpr std::size_t kQueueCapacity = 128;
    static constexpr std::chrono::milliseconds kRequestLimit{4000};

    // Active when both credentials and a sender are given: the sender thread
    // starts at once. `appVersion`: the "app_version" of every message.
    TovAnalytics(std::optional<AnalyticsCredentials> credentials,
                 std::shared_ptr<IAnalyticsSender> sender, std::shared_ptr<spdlog::logger> logger,
                 std::string appVersion = DesktopDiagnostics::AppVersion());
    // Disposes and waits for the sender thread (a running post is cancelled).
    ~TovAnalytics() override;
    TovAnalytics(const TovAnalytics&) = delete;
    TovAnalytics& operator=(const TovAnalytics&) = delete;

    bool Active() const noexcept { return credentials_.has_value(); }
    // 32 lower-case hexadecimal digits, new for every process.
    const std::string& SessionId() const noexcept { return session_id_; }

    // First call only: "identify", then "tov_started" with "mode".
    void Started(bool background);
    void Track(std::string_view name, std::string_view key, std::string_view value);
    // "tov_error"; each (source, category, operation, type) is sent once.
    void ReportError(AnalyticsErrorSource source, std::string_view category,
                     std::optional<std::string_view> operation,
                     std::optional<std::string_view> exceptionType);
    void ReportError(AnalyticsErrorSource source, std::exception_ptr failure,
                     std::optional<std::string_view> operation);
    void ReportError(AnalyticsErrorSource source, const Error& failure,
                     std::optional<std::string_view> operation);
    // An accepted, refused or model-less command, by its action verb.
    void CommandCompleted(std::string_view action, const tov::CommandReply& reply);
    // "succeeded", "failed" or "cancelled"; other states send nothing.
    void FlowFinished(std::string_view state);
    // "ready", "applied" or "failed"; other stages send nothing.
    void UpdateLifecycle(std::string_view stage);
    void ReportHostDiagnostic(const tov::HostDiagnosticEvent& event);

    // "timeout", "access_denied", "invalid_data", "io", "invalid_operation",
    // "invalid_argument" or "unexpected" (also for no failure).
    static std::string Categorize(std::exception_ptr failure);
    static std::string Categorize(const Error& failure);
    // The failure's short type name; "Unknown" for none.
    static std::string SafeExceptionType(std::exception_ptr failure);
    static std::string SafeExceptionType(const Error& failure);
    // The source of a host diagnostic by its "source" text (HostFailure for any other).
    static AnalyticsErrorSource HostSource(std::string_view source) noexcept;

    // Closes the queue for writing; ready once the sender has sent what was
    // queued (at once when inactive).
    std::shared_future<void> CompleteAsync();
    // Stops the sender: what is still queued is dropped.
    void Dispose();

    // IAnalyticsErrors: for the diagnostics.
    void TrackError(AnalyticsErrorSource source, std::string_view category,
                    std::string_view operation, std::string_view exceptionType) override;
    void Complete(std::chrono::milliseconds limit) override;

  private:
    using ErrorKey = std::tuple<AnalyticsErrorSource, std::string, std::optional<std::string>,
                                std::optional<std::string>>;

    tov::codec::TextMap BaseProperties() const;
    void Enqueue(Envelope envelope);
    void TrackWith(std::string_view name, tov::codec::TextMap properties);
    void RunSender();

    std::optional<AnalyticsCredentials> credentials_;
    std::shared_ptr<IAnalyticsSender> sender_;
    std::shared_ptr<spdlog::logger> logger_;
    std::string app_version_;
    std::string session_id_;
    std::atomic<bool> started_{false};
    common::CancellationToken disposal_;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<Envelope> queue_;
    bool closed_ = false;
    bool disposed_ = false;

    std::mutex reported_mutex_;
    std::set<ErrorKey> reported_;

    std::promise<void> sender_done_;
    std::shared_future<void> sender_future_;
    std::thread sender_thread_;
};

}  // namespace brelk::desktop
