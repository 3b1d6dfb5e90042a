#pragma once

// Ending a background process a scope leaves behind. The task never fails; what the wait
// reports is dropped.
//
//     co_await executor::process_teardown(pool, slot, "graceful", 5);
//     //   SIGTERM to the group, up to 5 s, SIGKILL, reaped; a second call returns at once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/blocking.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::flow::executor {

// The shared slot of a started background process; the first teardown takes the process.
class ProcessSlot {
  public:
    explicit ProcessSlot(platform::Process process) : process_(std::move(process)) {}

    // The process, once; later calls find nothing.
    std::optional<platform::Process> take();

  private:
    std::mutex mutex_;
    std::optional<platform::Process> process_;
};

// The steps of process_teardown on the calling thread, which they block.
void end_process(ProcessSlot& slot, std::string_view kill_strategy, std::uint32_t grace_seconds);

// Ends the process and waits for it: "graceful" sends SIGTERM to its group and gives it
// `grace_seconds` before SIGKILL; any other strategy kills the group at once. The process
// is reaped; its exit status is dropped. A slot already taken completes at once.
boost::asio::awaitable<void> process_teardown(common::BlockingPool& pool,
                                              std::shared_ptr<ProcessSlot> slot,
                                              std::string kill_strategy,
                                              std::uint32_t grace_seconds);

}  // namespace brelk::flow::executor
