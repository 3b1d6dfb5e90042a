#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brelk/shell/runner.hpp"

namespace brelk::shell {

// A started shell that has printed its ready line and waits for its script.
struct ReadyShell {
    ShellChild child;
    BufferedReader out;    // positioned just after the ready line
    platform::PipeEnd in;  // standard input, not yet closed
};

namespace warm_pool {

// A done flag that closing can wait on with a deadline.
class DoneFlag {
  public:
    void set();
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    bool is_set() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

struct Worker;
void dispose_shell(ReadyShell shell);

}  // namespace warm_pool

// Keeps shells started ahead of time for one working directory and environment.
class WarmPool : public std::enable_shared_from_this<WarmPool> {
  public:
    static std::shared_ptr<WarmPool> create(ProcessLauncherPtr launcher, std::size_t size,
                                            ShellKind kind);
    ~WarmPool();

    // What a run gets: a warm shell, nothing (start cold), or cancelled while waiting.
    struct Taken {
        std::optional<ReadyShell> shell;
        bool cancelled = false;
    };
    Taken take(const std::string& working_directory, const EnvMap& environment,
               const common::CancellationToken& token);

    // Reconfigures for the given directory and environment and starts the missing shells.
    void prewarm(const std::string& working_directory, const EnvMap& environment);
    // Empties the pool and keeps it open; disposal runs on a cleanup thread.
    void recycle() { reset(false); }
    // Empties and closes the pool, waiting up to 5 s for workers and 5 s for cleanups.
    void close() { reset(true); }

    const ProcessLauncherPtr& launcher() const { return launcher_; }
    std::size_t size() const { return size_; }
    ShellKind kind() const { return kind_; }

    // Counts for tests and diagnostics.
    std::size_t idle_count() const;
    std::size_t starting_count() const;
    bool closed() const;
    // Waits until no worker is starting (true) or the deadline passes (false).
    bool wait_settled(std::chrono::milliseconds timeout) const;

  private:
    WarmPool(ProcessLauncherPtr launcher, std::size_t size, ShellKind kind);

    using WorkerPtr = std::shared_ptr<warm_pool::Worker>;
    struct Disposal {
        std::vector<ReadyShell> shells;
        std::vector<WorkerPtr> workers;
    };

    void reconfigure_locked(const std::string& working_directory, const EnvMap& environment,
                            Disposal& out);
    void top_up_locked();
    void remove_worker_locked(std::uint64_t id);
    void reset(bool closing);
    void worker_main(const WorkerPtr& worker);
    static void dispose(Disposal disposal, bool wait);

    const ProcessLauncherPtr launcher_;
    const std::size_t size_;
    const ShellKind kind_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<EnvMap> environment_;
    std::deque<ReadyShell> idle_;
    std::vector<WorkerPtr> workers_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<warm_pool::DoneFlag>>> cleanups_;
    std::optional<std::string> working_directory_;
    std::uint64_t next_id_ = 1;
    bool closed_ = false;
};

}  // namespace brelk::shell
