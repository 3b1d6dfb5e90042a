#include "brelk/contracts/attachments.hpp"

#include <cstdint>

namespace brelk::contracts::attachments {
namespace {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else
            return false;
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// The last path component as Path::file_name would give it; "" for none.
std::string_view last_component(std::string_view path) {
    while (!path.empty()) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const auto slash = path.rfind('/');
        const auto comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (comp == ".") {  // a trailing "." names the folder before it
            path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
            continue;
        }
        if (comp == "..") return {};
        return comp;
    }
    return {};
}

}  // namespace

std::optional<std::string> mime_for_extension(std::string_view path) {
    const auto name = last_component(path);
    if (name.empty()) return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const auto ext_raw = name.substr(dot + 1);
    if (!valid_utf8(ext_raw)) return std::nullopt;
    return mime_for_suffix(ext_raw);
}

std::optional<std::string> mime_for_suffix(std::string_view extension) {
    std::string ext(extension);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "pdf") return "application/pdf";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "wav") return "audio/wav";
    return std::nullopt;
}

}  // namespace brelk::contracts::attachments
