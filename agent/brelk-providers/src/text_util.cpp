/*
 * Accepts a string only if its bytes are tabs or lie in 0x20 to 0x7E; empty passes.
 */
#include "text_util.hpp"

namespace brelk::providers::text {

bool is_visible_ascii(std::string_view s) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u > 0x7E)) {
            return false;
        }
    }
    return true;
}

}  // namespace brelk::providers::text
