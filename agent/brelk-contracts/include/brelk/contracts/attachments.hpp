#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelk::contracts::attachments {

// The MIME type of an attachment by the extension of the path's last component
// (png, jpg/jpeg, pdf, mp3, wav; ASCII case ignored); none for anything else.
std::optional<std::string> mime_for_extension(std::string_view path);

}  // namespace brelk::contracts::attachments
