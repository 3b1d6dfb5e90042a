#pragma once

// The rows of a session's feed, as the session code names them: the records
// themselves are the host's shared contracts (brelk/tov_contracts/feed_row.hpp).

#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::sessions {

using UtcTime = tov::codec::UtcTime;

using tov::CommandFileChanges;
using tov::FeedImage;
using tov::FeedRow;
using tov::FileChange;
using tov::FileChangeKind;
using tov::raw_rows;
using tov::RoundFileChanges;

}  // namespace brelk::sessions
