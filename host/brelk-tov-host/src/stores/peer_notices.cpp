#include "brelk/tov_host/stores/peer_notices.hpp"

namespace brelk::host::stores {

void PeerNoticeQueues::queue_notice(std::string_view session_id, std::string text) {
    const std::lock_guard lock(mutex_);
    auto found = queues_.find(session_id);
    if (found == queues_.end())
        found = queues_.emplace(std::string(session_id), std::deque<std::string>{}).first;
    auto& queue = found->second;
    if (queue.size() >= kLimit) queue.pop_front();
    queue.push_back(std::move(text));
}

std::vector<std::string> PeerNoticeQueues::take(std::string_view session_id) {
    const std::lock_guard lock(mutex_);
    const auto found = queues_.find(session_id);
    if (found == queues_.end()) return {};
    std::vector<std::string> out(std::make_move_iterator(found->second.begin()),
                                 std::make_move_iterator(found->second.end()));
    found->second.clear();
    return out;
}

void PeerNoticeQueues::put_back(std::string_view session_id, std::vector<std::string> texts) {
    if (texts.empty()) return;
    const std::lock_guard lock(mutex_);
    auto& queue = queues_[std::string(session_id)];
    queue.insert(queue.begin(), std::make_move_iterator(texts.begin()),
                 std::make_move_iterator(texts.end()));
    while (queue.size() > kLimit) queue.pop_front();
}

void PeerNoticeQueues::forget(std::string_view session_id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = queues_.find(session_id); found != queues_.end()) queues_.erase(found);
}

}  // namespace brelk::host::stores
