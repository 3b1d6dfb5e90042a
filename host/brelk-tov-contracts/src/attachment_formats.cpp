#include "brelk/tov_contracts/attachment_formats.hpp"

#include "brelk/common/text.hpp"
#include "brelk/contracts/attachments.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::tov {

Result<std::string> AttachmentFormats::mime_for(std::string_view file_name) {
    if (auto mime = contracts::attachments::mime_for_extension(file_name)) return std::move(*mime);
    return fail(ErrorKind::Input,
                tov_text::format("UnsupportedFile", common::text::sanitize_utf8(file_name)));
}

Status AttachmentFormats::check(std::size_t count, std::uint64_t total, std::uint64_t size) {
    if (contracts::attachments::fits_message(count, total, size)) return {};
    return fail(ErrorKind::Input, tov_text::text("AttachmentLimits"));
}

}  // namespace brelk::tov
