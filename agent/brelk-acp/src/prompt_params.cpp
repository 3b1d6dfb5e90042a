#include "brelk/acp/prompt_params.hpp"

#include <unistd.h>

#include "brelk/common/text.hpp"

namespace brelk::acp::acp_live {

using rpc_wire::Json;
using rpc_wire::RpcError;

namespace {

bool bad_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto n = static_cast<unsigned char>(name[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = hex(text[i + 1]);
        const int lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!common::text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

bool absolute_url(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto first = uri[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = uri[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    for (const char c : uri) {
        if (static_cast<unsigned char>(c) <= 0x20) return false;
    }
    return true;
}

// The attachment default names by MIME type.
std::string default_name(std::string_view mime) {
    if (mime == "image/png") return "attachment.png";
    if (mime == "image/jpeg") return "attachment.jpg";
    if (mime == "audio/wav") return "attachment.wav";
    if (mime == "audio/mpeg") return "attachment.mp3";
    return "attachment.pdf";
}

constexpr std::size_t kMaxInlineBase64 = 11184812;

using BlockResult = std::expected<void, RpcError>;

// An "image", "audio" or "resource" block: its MIME type checked, its data decoded (or its
// staged file taken) and added to the message as an attachment.
BlockResult read_attachment_block(const Json& block, const std::string& type,
                                  staged_attachment::StagedTable& staged,
                                  session::attachments::PendingMessage& pending) {
    const Json* holder = &block;
    if (type == "resource") {
        const auto res = block.find("resource");
        if (res == block.end() || !res->is_object())
            return std::unexpected(RpcError::invalid_parameter("resource"));
        holder = &*res;
    }
    const auto mime_it = holder->find("mimeType");
    if (mime_it == holder->end() || !mime_it->is_string()) {
        return std::unexpected(RpcError::invalid_parameter("mimeType"));
    }
    const std::string mime = mime_it->get<std::string>();
    const bool allowed = (type == "image" && (mime == "image/png" || mime == "image/jpeg")) ||
                         (type == "audio" && (mime == "audio/wav" || mime == "audio/mpeg")) ||
                         (type == "resource" && mime == "application/pdf");
    if (!allowed) return std::unexpected(RpcError::invalid_parameter("mimeType"));
    const char* data_key = type == "resource" ? "blob" : "data";
    const auto data_it = holder->find(data_key);
    if (data_it == holder->end() || !data_it->is_string()) {
        return std::unexpected(RpcError::invalid_parameter(data_key));
    }
    std::string name = default_name(mime);
    if (const auto name_it = block.find("name"); name_it != block.end() && !name_it->is_null()) {
        if (!name_it->is_string()) return std::unexpected(RpcError::invalid_parameter("name"));
        name = name_it->get<std::string>();
        if (bad_name(name)) return std::unexpected(RpcError::invalid_parameter("name"));
    }
    const std::string data = data_it->get<std::string>();
    session::attachments::Source source;
    std::uint64_t size = 0;
    if (const auto staged_it = staged.find(data); staged_it != staged.end()) {
        auto outcome = std::move(staged_it->second);
        staged.erase(staged_it);
        if (!outcome) return std::unexpected(outcome.error());
        auto file = std::make_shared<session::attachments::StagedFile>();
        file->fd = ::dup((*outcome)->file.fd());
        file->size = (*outcome)->length;
        if (file->fd < 0) return std::unexpected(RpcError::invalid_parameter("attachment"));
        size = file->size;
        source = std::move(file);
    } else {
        if (data.size() > kMaxInlineBase64)
            return std::unexpected(RpcError::invalid_parameter("data length"));
        auto decoded = staged_attachment::decode_base64(data);
        if (!decoded) return std::unexpected(RpcError::invalid_parameter("attachment"));
        size = decoded->size();
        source = std::move(*decoded);
    }
    if (!session::attachments::add_attachment(pending, name, mime, std::move(source), size)) {
        return std::unexpected(RpcError::invalid_parameter("attachment"));
    }
    return {};
}

// A "resource_link" block: its name and the path (or URL) it links, as text.
BlockResult read_link_block(const Json& block, session::attachments::PendingMessage& pending) {
    const auto uri = block.find("uri");
    if (uri == block.end() || !uri->is_string() || !absolute_url(uri->get<std::string>())) {
        return std::unexpected(RpcError::invalid_parameter("uri"));
    }
    const auto name = block.find("name");
    if (name == block.end() || !name->is_string())
        return std::unexpected(RpcError::invalid_parameter("name"));
    const std::string uri_text = uri->get<std::string>();
    const auto path = file_url_path(uri_text);
    pending.text += name->get<std::string>() + " (" + (path ? *path : uri_text) + ")";
    return {};
}

BlockResult read_block(const Json& block, staged_attachment::StagedTable& staged,
                       session::attachments::PendingMessage& pending) {
    if (!block.is_object()) return std::unexpected(RpcError::invalid_parameter("prompt"));
    const auto type_it = block.find("type");
    if (type_it == block.end() || !type_it->is_string())
        return std::unexpected(RpcError::invalid_parameter("type"));
    const std::string type = type_it->get<std::string>();
    if (type == "text") {
        const auto text = block.find("text");
        if (text == block.end() || !text->is_string())
            return std::unexpected(RpcError::invalid_parameter("text"));
        pending.text += text->get<std::string>();
        return {};
    }
    if (type == "image" || type == "audio" || type == "resource") {
        return read_attachment_block(block, type, staged, pending);
    }
    if (type == "resource_link") return read_link_block(block, pending);
    return std::unexpected(RpcError::invalid_parameter("prompt"));
}

// "idempotencyKey": none, or 1 to 255 scalars.
std::expected<std::optional<std::string>, RpcError> read_idempotency_key(const Json& params) {
    const auto it = params.find("idempotencyKey");
    if (it == params.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return std::unexpected(RpcError::invalid_parameter("idempotencyKey"));
    const auto key = it->get<std::string>();
    const auto n = scalar_count(key);
    if (n < 1 || n > 255) return std::unexpected(RpcError::invalid_parameter("idempotencyKey"));
    return std::optional<std::string>(key);
}

}  // namespace

std::expected<PromptInput, RpcError> read_prompt_params(const Json& params,
                                                        staged_attachment::StagedTable& staged) {
    PromptInput input;
    auto key = read_idempotency_key(params);
    if (!key) return std::unexpected(std::move(key.error()));
    input.idempotency_key = std::move(*key);
    auto system = acp_params::read_bool(params, "systemInstruction", false);
    if (!system) return std::unexpected(system.error());
    input.system_instruction = *system;

    if (const auto retry = params.find("retryMessageId"); retry != params.end()) {
        if (params.contains("prompt"))
            return std::unexpected(RpcError::invalid_parameter("prompt"));
        if (!retry->is_string())
            return std::unexpected(RpcError::invalid_parameter("retryMessageId"));
        input.retry_message_id = retry->get<std::string>();
        return input;
    }
    const auto prompt = params.find("prompt");
    if (prompt == params.end() || !prompt->is_array() || prompt->empty()) {
        return std::unexpected(RpcError::invalid_parameter("prompt"));
    }
    for (const Json& block : *prompt) {
        if (auto read = read_block(block, staged, input.message); !read)
            return std::unexpected(std::move(read.error()));
    }
    if (common::text::trim(input.message.text).empty())
        return std::unexpected(RpcError::invalid_parameter("prompt"));
    return input;
}

std::optional<std::string> file_url_path(std::string_view uri) {
    if (!uri.starts_with("file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    std::string host;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        host = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    std::vector<std::string_view> segments;
    while (!rest.empty()) {
        if (rest.front() == '/') rest.remove_prefix(1);
        const auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    std::string path;
    std::size_t first = 0;
    if (!host.empty() && common::text::ascii_lower(host) != "localhost") {
        path = "\\\\" + host;
    } else {
        if (segments.empty()) return std::nullopt;
        const auto drive = segments[0];
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (drive.size() == 2 && letter(drive[0]) && drive[1] == ':') {
            path = std::string(1, drive[0]) + ":";
        } else if (drive.size() == 4 && letter(drive[0]) && drive[1] == '%' && drive[2] == '3' &&
                   (drive[3] == 'A' || drive[3] == 'a')) {
            path = std::string(1, drive[0]) + ":";
        } else {
            return std::nullopt;
        }
        first = 1;
    }
    for (std::size_t i = first; i < segments.size(); ++i) {
        auto decoded = percent_decode(segments[i]);
        if (!decoded) return std::nullopt;
        path += "\\" + *decoded;
    }
    return path;
}

}  // namespace brelk::acp::acp_live
