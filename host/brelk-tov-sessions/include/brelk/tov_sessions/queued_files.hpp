#pragma once

// The files of a session's queued attachments: each lies directly in the session's
// queued-files folder, named by its reference (the SHA-256 of its content, 64
// hexadecimal digits of either case).
//
//     auto bytes = queued_files::read(session_folder / "queued-files", attachment.hash);
//
// Failures are Input errors with the host's texts ("InvalidAttachmentReference",
// "InvalidFileReference") or Io errors with the system's text.

#include <filesystem>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::sessions::queued_files {

// Exactly 64 characters 0-9, a-f, A-F.
bool is_reference(std::string_view reference) noexcept;

// Opens the queued file for reading. The reference is checked before anything is
// opened; neither the folder nor the file may be a symbolic link, and the file must
// be a regular file ("InvalidFileReference").
Result<platform::UniqueFd> open(const std::filesystem::path& folder, std::string_view reference);

// The whole content of the queued file.
Result<std::string> read(const std::filesystem::path& folder, std::string_view reference);

}  // namespace brelk::sessions::queued_files
