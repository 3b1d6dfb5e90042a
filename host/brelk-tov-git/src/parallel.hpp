#pragma once

// Bounded fan-out for blocking git work: runs `work(i)` for every index on at most
// `limit` threads and returns when all are done. The calling thread takes part.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <vector>

namespace brelk::git::detail {

template <typename Work>
void parallel_for(std::size_t count, std::size_t limit, Work&& work) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (auto i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    const auto helpers = std::min(count, std::max<std::size_t>(limit, 1)) - (count > 0 ? 1 : 0);
    std::vector<std::future<void>> running;
    running.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        running.push_back(std::async(std::launch::async, drain));
    drain();
    for (auto& task : running) task.get();
}

}  // namespace brelk::git::detail
