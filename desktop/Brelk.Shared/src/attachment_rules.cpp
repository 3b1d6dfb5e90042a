#include "brelk/desktop/attachment_rules.hpp"

#include "brelk/common/text.hpp"
#include "brelk/contracts/attachments.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::desktop {

namespace limits = contracts::attachments;

std::optional<std::string> AttachmentRules::MimeFor(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    const std::string_view segment =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == segment.size()) return std::nullopt;
    return limits::mime_for_suffix(segment.substr(dot + 1));
}

bool AttachmentRules::Fits(std::int32_t count, std::int64_t total, std::int64_t size) noexcept {
    constexpr auto kMaxTotal = static_cast<std::int64_t>(limits::kMaxTotalBytes);
    if (count >= static_cast<std::int32_t>(limits::kMaxCount) || size <= 0) return false;
    std::int64_t room = 0;
    // A total so far below zero that the room overflows leaves room for any size.
    if (__builtin_sub_overflow(kMaxTotal, total, &room)) return true;
    return size <= room;
}

Result<std::string> AttachmentFormats::MimeFor(std::string_view path) {
    if (auto mime = AttachmentRules::MimeFor(path)) return std::move(*mime);
    return fail(ErrorKind::Input, tov::tov_text::fill(TovText::Get(tov_keys::UnsupportedFile),
                                                      common::text::sanitize_utf8(path)));
}

Status AttachmentFormats::Check(std::int32_t count, std::int64_t total, std::int64_t size) {
    if (AttachmentRules::Fits(count, total, size)) return {};
    return fail(ErrorKind::Input, std::string(TovText::Get(tov_keys::AttachmentLimits)));
}

}  // namespace brelk::desktop
