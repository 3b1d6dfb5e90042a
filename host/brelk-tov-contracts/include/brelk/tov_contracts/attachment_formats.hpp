#pragma once

// The attachment rules of the host: accepted file types and the limits of one
// message (at most 16 files of at least one byte, at most 8 MiB together).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::tov {

struct AttachmentFormats {
    // Why an attachment is refused: a key of the host's text table and the
    // argument of its "{0}" (empty when the text has none). The caller puts it
    // into the request's language.
    struct Refusal {
        std::string_view key;
        std::string argument;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };

    static constexpr std::string_view kUnsupportedFile = "UnsupportedFile";
    static constexpr std::string_view kAttachmentLimits = "AttachmentLimits";

    // The media type of a file by the extension of its last path component
    // (png, jpg/jpeg, wav, mp3, pdf; ASCII case ignored), or "UnsupportedFile"
    // naming the file.
    static std::expected<std::string, Refusal> mime_for(std::string_view file_name);

    // Nothing when a file of `size` bytes may join `count` attachments of `total`
    // bytes, else "AttachmentLimits".
    static std::optional<Refusal> check(std::size_t count, std::uint64_t total, std::uint64_t size);
};

}  // namespace brelk::tov
