#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::contracts::attachments {

// The MIME type of an attachment by the extension of the path's last component
// (png, jpg/jpeg, pdf, mp3, wav; ASCII case ignored); none for anything else.
std::optional<std::string> mime_for_extension(std::string_view path);

// The MIME type of a file-name extension given without its dot ("PNG", "jpeg";
// ASCII case ignored); none for any other. The one table of accepted types.
std::optional<std::string> mime_for_suffix(std::string_view extension);

// Limits of one message's attachments: at most 16 files, each at least one byte,
// at most 8 MiB together.
inline constexpr std::size_t kMaxCount = 16;
inline constexpr std::uint64_t kMaxTotalBytes = 8'388'608;

// Whether a file of `size` bytes may join `count` attachments of `total` bytes.
constexpr bool fits_message(std::size_t count, std::uint64_t total, std::uint64_t size) noexcept {
    const auto room = total > kMaxTotalBytes ? 0 : kMaxTotalBytes - total;
    return count < kMaxCount && size > 0 && size <= room;
}

}  // namespace brelk::contracts::attachments
