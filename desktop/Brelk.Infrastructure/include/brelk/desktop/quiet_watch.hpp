#pragma once

// Notices a host that stopped answering while nothing asked it anything: the event stream
// has no beat of its own, so once nothing was heard from the host for a quiet spell the
// watch asks it something it answers at once. A probe that times out ends the watch with
// that error; any answer (a probe's, a snapshot, a command's reply) starts a new spell.
//
//     QuietWatch watch({.Quiet = 3s}, [&](const auto& token) { return client.Probe(token); },
//                      [&](Error error) { endConnection(std::move(error)); });
//     watch.Heard();   // on every snapshot and reply
//
// A healthy host that sends nothing gets one probe per quiet spell; one that keeps
// sending gets none.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::desktop {

class QuietWatch {
  public:
    struct Options {
        std::chrono::milliseconds Quiet = std::chrono::seconds(3);
    };
    // Blocks its thread until the host answered or its own limit ran out (TimedOut);
    // ends early when the token is cancelled.
    using Probe = std::function<Status(const common::CancellationToken& token)>;

    // `stalled` runs once, on the watch's thread, with the probe's TimedOut error.
    QuietWatch(Options options, Probe probe, std::function<void(Error)> stalled);
    // Cancels a probe under way and waits for the watch's thread.
    ~QuietWatch();
    QuietWatch(const QuietWatch&) = delete;
    QuietWatch& operator=(const QuietWatch&) = delete;

    // The host answered: the quiet spell starts again. From any thread.
    void Heard();
    // Something gave cause to doubt the host (a command ran out of time): the question goes out
    // now instead of at the end of the spell. From any thread.
    void AskNow();

  private:
    using Clock = std::chrono::steady_clock;
    void Run();

    Options options_;
    Probe probe_;
    std::function<void(Error)> stalled_;
    common::CancellationToken token_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point heard_ = Clock::now();
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace brelk::desktop
