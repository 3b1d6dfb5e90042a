#include "brelk/session/tool_batches.hpp"

#include <algorithm>

namespace brelk::session::agent_loop {

using shell_tool::ShellToolArgs;

std::optional<std::string> batch_boundary_label(bool auto_approve, bool parallel_reads,
                                                const std::optional<std::string>& refusal,
                                                bool independent_read) {
    if (refusal) return "invalid";
    if (!auto_approve || !parallel_reads) return "approval_required";
    if (independent_read) return std::nullopt;
    return "not_marked";
}

std::vector<std::string> batch_call_ids(const std::vector<ShellToolArgs>& calls, std::size_t begin,
                                        std::size_t end) {
    std::vector<std::string> ids;
    for (std::size_t i = begin; i < end && i < calls.size(); ++i) ids.push_back(calls[i].view.id);
    return ids;
}

Batch plan_batch(const std::vector<ShellToolArgs>& calls, std::size_t begin, bool auto_approve,
                 bool parallel_reads, std::size_t capacity) {
    const auto label = [&](std::size_t i) {
        return batch_boundary_label(auto_approve, parallel_reads, calls[i].error,
                                    calls[i].independent_read);
    };
    Batch b;
    b.begin = begin;
    if (!label(begin)) {
        b.capacity = std::max<std::size_t>(capacity, 1);
        b.end = begin + 1;
        while (b.end < calls.size() && b.end - begin < b.capacity && !label(b.end)) ++b.end;
        if (b.end >= calls.size()) {
            b.boundary = "end_of_turn";
        } else if (b.end - begin == b.capacity) {
            b.boundary = "capacity";
        } else {
            b.boundary =
                *label(b.end);  // the loop stopped at a call that starts a batch of its own
        }
    } else {
        b.end = begin + 1;
        b.capacity = 1;
        b.boundary = *label(begin);
    }
    return b;
}

}  // namespace brelk::session::agent_loop
