#pragma once

// What the user chose when asked to archive a session from the rail.

namespace brelk::desktop {

enum class ArchiveDecision {
    Cancel = 0,                      // keep the session (also: the question was closed)
    Archive = 1,                     // archive it
    ArchiveAndSkipConfirmation = 2,  // archive it and do not ask again
};

}  // namespace brelk::desktop
