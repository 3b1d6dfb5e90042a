#pragma once

// The session hub's peer registry: per session, the notices of new peer messages
// waiting to be delivered, oldest first, at most 50 each (the oldest goes first).

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::host::stores {

class PeerNoticeQueues {
  public:
    static constexpr std::size_t kLimit = 50;

    // Appends the text to the session's queue (exact id), dropping its oldest text when full.
    void queue_notice(std::string_view session_id, std::string text);
    // Takes every waiting text of the session, oldest first.
    std::vector<std::string> take(std::string_view session_id);
    // Puts texts taken but not delivered back before those queued since, in their
    // order; the oldest go when the queue would exceed its limit.
    void put_back(std::string_view session_id, std::vector<std::string> texts);
    // Drops the session's entry with whatever waits in it.
    void forget(std::string_view session_id);

  private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>, std::less<>> queues_;
};

}  // namespace brelk::host::stores
