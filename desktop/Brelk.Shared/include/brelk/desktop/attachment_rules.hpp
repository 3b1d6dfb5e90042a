#pragma once

// What the composer may attach to a message, decided before anything goes to
// the host: the host's one table of accepted types (png, jpg/jpeg, wav, mp3,
// pdf) and its limits (at most 16 files of at least one byte, at most 8 MiB
// together).
//
//     AttachmentRules::MimeFor("shots/Photo.PNG")     // "image/png"
//     AttachmentRules::Fits(15, 0, 1)                 // true: the 16th file may come
//     AttachmentFormats::MimeFor(path)                // or "Unsupported file: <path>"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

struct AttachmentRules {
    // The MIME type by the extension of the path's last segment (after the last
    // "\" or "/"): from its last "." on, ASCII case ignored; a segment without
    // a "." or ending in one has none; ".png" alone is a PNG.
    static std::optional<std::string> MimeFor(std::string_view path);

    // Whether a file of `size` bytes fits next to `count` attachments of
    // `total` bytes: fewer than 16 present, a size above 0, and no more than
    // what is left of 8 MiB (nothing is left once the total is over it).
    static bool Fits(std::int32_t count, std::int64_t total, std::int64_t size) noexcept;
};

// The same tests as checks that fail with an Input error carrying the
// interface text; nothing else changes.
struct AttachmentFormats {
    // The MIME type, or "Unsupported file: {0}" with the path as given.
    static Result<std::string> MimeFor(std::string_view path);
    // Nothing, or "Choose up to 16 non-empty files totaling no more than 8 MiB."
    static Status Check(std::int32_t count, std::int64_t total, std::int64_t size);
};

}  // namespace brelk::desktop
