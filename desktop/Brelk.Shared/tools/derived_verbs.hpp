#pragma once

// Verbs of the probe brelk-tov-json about what the desktop derives from the
// host's records rather than reads:
//
//     brelk-tov-json computed RECORD     standard input read as RECORD (the command
//                                        channel's rules); prints its derived members
//                                        as one JSON object: PeerMessage, UsageSummary,
//                                        UsageBucket, ModelUsageRow, SourceUsageRow,
//                                        CommandRule, PathRule, ProviderModel,
//                                        SessionView, PendingMessage, FileChange
//     brelk-tov-json board-age CREATED NOW
//                                        the board's age label of a creation at CREATED
//                                        seen at NOW (two date-times as the desktop reads them)
//
// A failed read or date-time prints the reader's message on standard error and
// exits 1; an unknown record or wrong arguments exit 2.

#include <string_view>
#include <vector>

namespace brelk::desktop::probe {

int computed_verb(const std::vector<std::string_view>& args);
int board_age_verb(const std::vector<std::string_view>& args);

}  // namespace brelk::desktop::probe
