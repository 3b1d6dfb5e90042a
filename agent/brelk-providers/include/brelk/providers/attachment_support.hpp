#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "brelk/providers/http_client.hpp"

namespace brelk::providers::attachment_support {

// A stored attachment streamed into the request body in place of its placeholder.
struct InlineAttachment {
    std::string placeholder;
    std::filesystem::path path;
    std::string identifier;  // uppercase hexadecimal SHA-256 of the content
    std::string mime_type;
    std::uint64_t size = 0;
    std::string data_prefix;  // "data:<mime>;base64," except for audio/wav and audio/mpeg

    static InlineAttachment make(std::string placeholder, std::filesystem::path path,
                                 std::string identifier, std::string mime_type, std::uint64_t size);
};

// A body cut at the attachments' placeholders.
struct BodyPlan {
    struct Part {
        std::string text;  // a text part when attachment is empty
        std::shared_ptr<const InlineAttachment> attachment;
    };
    std::vector<Part> parts;
    std::uint64_t content_length = 0;
};

BodyPlan plan_body(const std::string& text, const std::vector<InlineAttachment>& attachments);

// A fresh body source for one attempt: reads, hashes and Base64-encodes each file block by
// block; a changed file ends the body with "Session attachment changed.".
std::shared_ptr<BodySource> attachment_stream(const BodyPlan& plan);

}  // namespace brelk::providers::attachment_support
