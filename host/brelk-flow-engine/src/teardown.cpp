#include "brelk/flow_engine/teardown.hpp"

#include <chrono>
#include <utility>

namespace brelk::flow::executor {

std::optional<platform::Process> ProcessSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(process_, std::nullopt);
}

void end_process(ProcessSlot& slot, std::string_view kill_strategy, std::uint32_t grace_seconds) {
    auto process = slot.take();
    if (!process) return;
    if (kill_strategy == "graceful") {
        process->terminate(std::chrono::seconds(grace_seconds));
    } else {
        process->kill();
    }
    (void)process->wait();
    process.reset();  // reaps the child
}

boost::asio::awaitable<void> process_teardown(common::BlockingPool& pool,
                                              std::shared_ptr<ProcessSlot> slot,
                                              std::string kill_strategy,
                                              std::uint32_t grace_seconds) {
    auto end = [slot, kill_strategy, grace_seconds] {
        end_process(*slot, kill_strategy, grace_seconds);
    };
    co_await common::run_blocking(pool, std::move(end));
}

}  // namespace brelk::flow::executor
