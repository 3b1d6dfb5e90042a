#pragma once

// The "prompt" array of a "session/prompt" request: a queued message's text and the
// content of its queued files.
//
//     auto blocks = runtime::prompt_blocks(session_folder / "queued-files", message);
//     if (!blocks) fail_turn(blocks.error().message);
//
// Reads the files from disk; holds no lock. The first failure ends it: no partial
// array is returned.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::sessions::runtime {

// The text block (when the text holds anything but white space, untrimmed), then an
// image, audio or resource block per attachment in order. Refusals:
// "InvalidAttachmentReference", "InvalidFileReference", "AttachmentLimits",
// "TheAttachmentHasChanged", "UnsupportedFile", or the system's text of a failed read.
Result<nlohmann::json> prompt_blocks(const std::filesystem::path& queued_files_folder,
                                     const tov::PendingMessage& message);

// The UTF-8 bytes of `text` with every byte but ASCII letters, digits and "-._~"
// written as "%" and two uppercase hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace brelk::sessions::runtime
