#pragma once

// The latest rows of one feed in their written form, read without the
// database: a window that follows a running session reads the feed's end,
// most often while the round's end is committing those very rows.
//
//     RecentRows recent;
//     recent.put(7, payload, 8);                    // row 7 written; the feed now holds 8
//     if (auto page = recent.take(5, 100)) ...      // rows 5 to 7, or nothing when not all held
//
// The rows held always run without a gap up to the feed's end: a write that
// fails, or one that leaves a gap, forgets them, and reads go to the
// database again. Bounded by rows and bytes; the oldest go first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brelk::sessions::feed_db {

class RecentRows {
  public:
    static constexpr std::size_t kMaxRows = 128;
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

    // The row at `index` was stored as `payload`; the feed ends at `next`. An
    // index past the held rows' end starts them again from that row; one
    // before their start is not held.
    void put(std::int32_t index, std::string payload, std::int32_t next);
    // Nothing is held any more.
    void forget();
    // The payloads of the rows from `from`, at most `limit`, when every row of
    // that stretch up to the feed's end is held; nothing otherwise.
    std::optional<std::vector<std::string>> take(std::int32_t from, std::int32_t limit) const;

  private:
    void forget_locked();

    mutable std::mutex mutex_;
    std::int32_t from_ = 0;
    std::deque<std::string> rows_;
    std::size_t bytes_ = 0;
};

}  // namespace brelk::sessions::feed_db
