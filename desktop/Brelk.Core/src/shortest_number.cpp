/*
 * Writes a double with the fewest digits that read back as the same value, in plain notation for
 * moderate sizes and with an exponent otherwise.
 */
#include "brelk/core/shortest_number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brelk::core {

// The value must be finite, since the steps below rely on digits and an 'e' in the text.
std::string ShortestNumber(double value) {
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    char buffer[64];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));  // -d.ddde+XX
    const bool negative = text.front() == '-';
    const std::size_t e_at = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e_at)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str()) + 1;  // of 0.d1d2...
    const int n = static_cast<int>(digits.size());
    std::string out = negative ? "-" : "";
    // 0.00012 has exponent -3 and stays plain, while 0.00001 has -4 and becomes "1E-05". 1E+15 has
    // one digit and exponent 16, past the limit of 15.
    if (exponent >= -3 && exponent <= std::max(n, 15)) {
        if (exponent <= 0) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent), '0') + digits;
        } else if (exponent < n) {
            // 1234.5 has digits "12345" and exponent 4, which gives "1234" and "5" around the
            // point.
            out += digits.substr(0, static_cast<std::size_t>(exponent)) + "." +
                   digits.substr(static_cast<std::size_t>(exponent));
        } else {
            out += digits + std::string(static_cast<std::size_t>(exponent - n), '0');
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    const int shown = exponent - 1;
    const int magnitude = shown < 0 ? -shown : shown;
    out += shown < 0 ? "E-" : "E+";
    if (magnitude < 10) out += '0';
    return out + std::to_string(magnitude);
}

}  // namespace brelk::core
