#pragma once

// The attachment rules of the host: accepted file types and the limits of one
// message (at most 16 files of at least one byte, at most 8 MiB together).
// Refusals are Input errors whose text is in the current request's language.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::tov {

struct AttachmentFormats {
    // The media type of a file by the extension of its last path component
    // (png, jpg/jpeg, wav, mp3, pdf; ASCII case ignored); else the
    // "UnsupportedFile" text naming the file.
    static Result<std::string> mime_for(std::string_view file_name);

    // Whether a file of `size` bytes may join `count` attachments of `total`
    // bytes; else the "AttachmentLimits" text.
    static Status check(std::size_t count, std::uint64_t total, std::uint64_t size);
};

}  // namespace brelk::tov
