// Prompt content blocks from a queued message.
#include "brelk/tov_sessions/runtime_prompt_blocks.hpp"

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/tov_contracts/attachment_formats.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_sessions/queued_files.hpp"

namespace brelk::sessions::runtime {
namespace {

using Json = nlohmann::json;

// Builds the JSON content blocks of a prompt: a text block unless the text is blank, then one
// block for each attachment in queue order. An attachment is read from the queued files by its
// hash, checked against the limits, hashed again and base64-encoded into a block that fits its
// type. The first failure returns its error and no blocks.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// A PDF becomes an embedded resource with a URI made from its name. Of the remaining types, those
// not starting with "image/" are sent as audio.
Json block_for(const std::string& mime, const tov::QueuedAttachment& attachment, std::string data) {
    if (mime == "application/pdf") {
        return {{"type", "resource"},
                {"resource",
                 {{"uri", "attachment:///" + percent_encode(attachment.name)},
                  {"mimeType", mime},
                  {"blob", std::move(data)}}},
                {"name", attachment.name}};
    }
    const bool image = mime.starts_with("image/");
    return {{"type", image ? "image" : "audio"},
            {"mimeType", mime},
            {"data", std::move(data)},
            {"name", attachment.name}};
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Bytes from 0x80 up are negative where char is signed and would give a negative index
        // into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high four bits come first: a space, 0x20, becomes "%20", and a two-byte UTF-8
            // letter such as C3 A9 becomes "%C3%A9".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

Result<Json> prompt_blocks(const std::filesystem::path& queued_files_folder,
                           const tov::PendingMessage& message) {
    Json blocks = Json::array();
    if (!common::text::is_blank(message.text))
        blocks.push_back({{"type", "text"}, {"text", message.text}});
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const auto& attachment = message.attachments[i];
        auto bytes = queued_files::read(queued_files_folder, attachment.hash);
        if (!bytes) return std::unexpected(bytes.error());
        // The total covers the files before this one. For files of 300 and 200 bytes the second
        // check gets index 1, total 300 and size 200.
        if (auto fits = tov::AttachmentFormats::check(i, total, bytes->size()); !fits)
            return std::unexpected(fits.error());
        // The file may have changed since it was queued, so its content is hashed again. Letter
        // case in the stored hash does not matter.
        if (!common::text::iequals_ascii(platform::sha256_hex(*bytes), attachment.hash))
            return fail(ErrorKind::Conflict, tov::tov_text::text("TheAttachmentHasChanged"));
        auto mime = tov::AttachmentFormats::mime_for(attachment.name);
        if (!mime) return std::unexpected(mime.error());
        blocks.push_back(block_for(*mime, attachment, common::text::base64_encode(*bytes)));
        total += bytes->size();
    }
    return blocks;
}

}  // namespace brelk::sessions::runtime
