#pragma once

// A session's queued attachment files: where a reference lies, staging the
// files of a message being queued, and repairing a retry message whose files
// are gone.
//
//     auto refs = session_state::stage_attachments(session.queued_files_folder(),
//     command.attachments); if (!refs) return refs.error().message;   // "Invalid file name.", the
//     limits' text, ...
//
// A staged file lies directly in the queued-files folder under the uppercase
// hexadecimal SHA-256 of its content; it is written to a temporary file of 32
// hexadecimal digits, flushed to disk and renamed into place. Neither the
// folder nor a file is ever reached through a symbolic link.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/session_records.hpp"
#include "brelk/tov_sessions/runtime_session.hpp"

namespace brelk::sessions::session_state {

// The path of the queued file `reference` (exactly 64 hexadecimal digits,
// else "Invalid attachment reference."); "Invalid file reference." when the
// folder or the file is a symbolic link. The file need not exist.
Result<std::filesystem::path> queued_file_path(const std::filesystem::path& folder,
                                               std::string_view reference);

// Checks every attachment (limits, type, a plain file name), then stores each
// content once and returns the references in input order. Stops at the first
// failure; files staged before it stay for the queued-file pruning.
Result<std::vector<tov::QueuedAttachment>> stage_attachments(
    const std::filesystem::path& folder, std::span<const tov::DraftAttachment> attachments);

// A retry message whose staged files are gone is rebuilt to reuse the agent's
// stored copy of the failed prompt (its message id), when the feed's failed
// round matches it exactly; otherwise a copy of the message. Expects the
// session to be locked.
tov::PendingMessage restore_retry_attachments(const runtime::Session& session,
                                              const tov::PendingMessage& message);

}  // namespace brelk::sessions::session_state
