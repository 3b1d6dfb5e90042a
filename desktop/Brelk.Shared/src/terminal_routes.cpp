// Targets of the terminal routes.
#include "brelk/desktop/terminal_routes.hpp"

namespace brelk::desktop {
namespace {

// Kept as they are; a dot is encoded too, so no id reads as "." or "..".
bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '~';
}

std::string route(std::string_view id, std::string_view action) {
    std::string out = "/terminals/";
    out += TerminalRoutes::EncodeSegment(id);
    out += '/';
    out += action;
    return out;
}

}  // namespace

std::string TerminalRoutes::EncodeSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (kept(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string TerminalRoutes::Stream(std::string_view id) { return route(id, "stream"); }
std::string TerminalRoutes::Input(std::string_view id) { return route(id, "input"); }
std::string TerminalRoutes::Resize(std::string_view id) { return route(id, "resize"); }

}  // namespace brelk::desktop
