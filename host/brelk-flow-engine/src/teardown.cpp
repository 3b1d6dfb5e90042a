#include "brelk/flow_engine/teardown.hpp"

#include <chrono>
#include <vector>

namespace brelk::flow::executor {
namespace {

// Runs the program to its end; its status and output are of no interest.
void run_ignoring_result(const std::string& program, std::vector<std::string> arguments) {
    platform::SpawnOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.environment = platform::current_environment();
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
    (void)platform::run_process(std::move(options), {});
}

}  // namespace

boost::asio::awaitable<void> container_teardown(common::BlockingPool& pool, ContainerService service,
                                                std::string kill_strategy, std::uint32_t grace_seconds) {
    const bool graceful = kill_strategy == "graceful";
    co_await common::run_blocking(pool, [&] {
        const std::string& target = service.target();
        if (graceful) run_ignoring_result(service.runtime, {"stop", "-t", std::to_string(grace_seconds), target});
        run_ignoring_result(service.runtime, {"rm", "-f", target});
    });
}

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

boost::asio::awaitable<void> process_teardown(common::BlockingPool& pool, std::shared_ptr<ProcessSlot> slot,
                                              std::string kill_strategy, std::uint32_t grace_seconds) {
    auto end = [slot, kill_strategy, grace_seconds] { end_process(*slot, kill_strategy, grace_seconds); };
    co_await common::run_blocking(pool, std::move(end));
}

}  // namespace brelk::flow::executor
