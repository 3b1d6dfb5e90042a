#include "brelk/tov_contracts/attachment_formats.hpp"

#include "brelk/common/text.hpp"
#include "brelk/contracts/attachments.hpp"

namespace brelk::tov {

std::expected<std::string, AttachmentFormats::Refusal> AttachmentFormats::mime_for(std::string_view file_name) {
    if (auto mime = contracts::attachments::mime_for_extension(file_name)) return std::move(*mime);
    return std::unexpected(Refusal{kUnsupportedFile, common::text::sanitize_utf8(file_name)});
}

std::optional<AttachmentFormats::Refusal> AttachmentFormats::check(std::size_t count, std::uint64_t total,
                                                                   std::uint64_t size) {
    if (contracts::attachments::fits_message(count, total, size)) return std::nullopt;
    return Refusal{kAttachmentLimits, {}};
}

}  // namespace brelk::tov
