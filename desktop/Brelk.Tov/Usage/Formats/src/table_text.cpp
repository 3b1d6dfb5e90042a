/*
 * Fills numbered placeholders in a single pass over the pattern, so braces inside an inserted
 * argument are copied as they are.
 */
#include "table_text.hpp"

namespace brelk::desktop::table_text {

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Doubled braces are tested first, so "{{0}}" gives "{0}" and not the argument. Only one
        // digit is recognised below, which leaves "{10}" unchanged.
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '0' &&
            pattern[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '0');
            if (index < arguments.size()) {
                out += *(arguments.begin() + index);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace brelk::desktop::table_text
