#pragma once

// The usage and storage verbs of POST /command: usage-stats and usage-clear report
// and erase the metered model calls of usage.sqlite; storage-stats and
// storage-compact measure and shrink the data folder. Each reaches the stores
// through the hub's maintenance stores and runs its file and SQLite work on the
// hub's blocking pool.
//
//     verbs.usage_stats = storage_verbs::usage_stats_handler();
//     verbs.storage_compact = storage_verbs::storage_compact_handler(clock);

#include <chrono>
#include <functional>

#include "brelk/tov_host/links/verb_table.hpp"

namespace brelk::host::verbs::storage_verbs {

// The time the verbs run at; the system clock when empty.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The usage report of the command's usageQuery (range "7d", no filters and offset
// 0 without one); the empty report when the host keeps no usage store.
links::VerbHandler usage_stats_handler(Clock clock = {});

// Deletes the usage events of the command's project (ASCII case ignored), or of
// every project with allProjects, tells the usage store's listener and answers as
// usage-stats does. A failed deletion is not reported.
links::VerbHandler usage_clear_handler(Clock clock = {});

// The data folder's sizes; `accepted` false.
links::VerbHandler storage_stats_handler();

// The compaction's measurement with the bytes reclaimed; `accepted` true.
links::VerbHandler storage_compact_handler(Clock clock = {});

}  // namespace brelk::host::verbs::storage_verbs
