#pragma once

// The batches of one reply's tool calls: consecutive independent reads run together, up
// to the runner's parallel-read capacity; every other call runs alone.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "brelk/session/shell_tool.hpp"

namespace brelk::session::agent_loop {

// "invalid", "approval_required", none (an independent read) or "not_marked".
std::optional<std::string> batch_boundary_label(bool auto_approve, bool parallel_reads,
                                                const std::optional<std::string>& refusal,
                                                bool independent_read);
std::vector<std::string> batch_call_ids(const std::vector<shell_tool::ShellToolArgs>& calls,
                                        std::size_t begin, std::size_t end);

// A planned batch [begin, end) of one reply's calls.
struct Batch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t capacity = 1;
    std::string boundary;
};
// Plans the batch starting at `begin`; `capacity` is the runner's parallel-read capacity.
Batch plan_batch(const std::vector<shell_tool::ShellToolArgs>& calls, std::size_t begin,
                 bool auto_approve, bool parallel_reads, std::size_t capacity);

}  // namespace brelk::session::agent_loop
