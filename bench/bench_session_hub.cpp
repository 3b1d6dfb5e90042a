// The session hub's share of the event fan-out: one published change with 50
// subscribers waiting on the revision channel, timed until the last of them runs.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <thread>

#include "brelk/tov_host/sessions/session_hub.hpp"

namespace {

namespace asio = boost::asio;
using brelk::host::sessions::SessionHub;

constexpr int kSubscribers = 50;

struct Subscribers {
    std::atomic<std::uint64_t> woken{0};
    std::atomic<bool> done{false};
    std::atomic<int> ended{0};
};

// Waits for every change, counting its wake-ups, until `done` is set.
asio::awaitable<void> subscribe(SessionHub& hub, Subscribers& all) {
    std::uint64_t seen = 0;
    while (!all.done) {
        auto next = co_await hub.revisions().changed(seen);
        if (!next) break;
        seen = next->version;
        // Only the last of a round wakes the measuring thread.
        if ((all.woken.fetch_add(1) + 1) % kSubscribers == 0) all.woken.notify_all();
    }
    all.ended.fetch_add(1);
    all.ended.notify_all();
}

void BM_PublishWakesFiftySubscribers(benchmark::State& state) {
    auto hub = brelk::host::sessions::start(brelk::host::links::HubServices{});
    asio::thread_pool pool(static_cast<std::size_t>(state.range(0)));
    Subscribers all;
    for (int i = 0; i < kSubscribers; ++i)
        asio::co_spawn(pool, subscribe(*hub, all), asio::detached);

    std::uint64_t expected = 0;
    for (auto _ : state) {
        while (hub->revisions().waiting() < kSubscribers) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        hub->publish_change();
        expected += kSubscribers;
        for (auto now = all.woken.load(); now < expected; now = all.woken.load())
            all.woken.wait(now);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    all.done = true;
    hub->publish_change();
    for (int now = all.ended.load(); now < kSubscribers; now = all.ended.load())
        all.ended.wait(now);
    pool.join();
}
// The argument is the number of worker threads serving the subscribers.
BENCHMARK(BM_PublishWakesFiftySubscribers)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
