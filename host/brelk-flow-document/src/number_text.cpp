/*
 * Converts between numbers and text independently of the locale. The parsers check the whole text
 * against their own grammar and report failure as nullopt; they do not trim, so surrounding spaces
 * make them fail. The integer parsers also fail on overflow, whereas parse_double turns a value
 * outside the range of double into infinity or zero. The two formatters return an empty string if
 * std::to_chars reports an error.
 */
#include "brelk/flow_engine/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "brelk/common/text.hpp"

namespace brelk::flow::number_text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text fails, so a lone sign is rejected by the parsers that strip one first.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_digit(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // from_chars does not accept '+', so it is dropped here. A '-' stays in place and fails the
    // digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values above 18446744073709551615 set ec, so overflow is a failure and not a clamped result.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text)) return std::nullopt;
    std::int64_t magnitude = 0;
    for (char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        // The bound is 2147483648, one past the int32 maximum, so that "-2147483648" passes; the
        // check after the loop turns away the positive form. Testing after each digit also keeps
        // magnitude far from int64 overflow on long input.
        if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> parse_double(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (common::text::iequals_ascii(body, "inf") || common::text::iequals_ascii(body, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    // The sign is ignored for NaN.
    if (common::text::iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] | . digits, then [eE] [+-] digits
    std::size_t i = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and empty text do
    // not.
    std::size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    // Marks where the exponent begins, so the text can be rebuilt around it: "5.e3" becomes "5e3"
    // and ".5" becomes "0.5".
    std::size_t mantissa_end = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    // from_chars takes neither a leading '+' nor a mantissa that ends in '.'.
    std::string plain = body.front() == '.' ? "0" : "";
    plain.append(body.substr(0, mantissa_end));
    if (plain.back() == '.') plain.pop_back();
    plain.append(body.substr(mantissa_end));
    double value = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (end != plain.data() + plain.size()) return std::nullopt;
    // from_chars leaves value unchanged when the number is out of range, so the result has to be
    // worked out from the text.
    if (ec == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the magnitude of the text.
        const auto e = plain.find_first_of("eE");
        std::string_view mantissa = std::string_view(plain).substr(0, e);
        long long exponent = 0;
        if (e != std::string::npos) {
            std::string_view ex = std::string_view(plain).substr(e + 1);
            bool neg = !ex.empty() && ex.front() == '-';
            if (!ex.empty() && (ex.front() == '+' || ex.front() == '-')) ex.remove_prefix(1);
            for (char c : ex) {
                // Stops accumulating once the exponent reaches 1,000,000,000, so a very long
                // exponent cannot overflow.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
            }
            if (neg) exponent = -exponent;
        }
        const auto point = mantissa.find('.');
        const std::string_view whole = mantissa.substr(0, point);
        const auto first_nonzero = whole.find_first_not_of('0');
        // magnitude is the position of the leading nonzero digit relative to the decimal point.
        // "1e400" gives 400 + 1 = 401 and so infinity; "0.001e-400" gives -400 - 2 = -402 and so
        // zero.
        long long magnitude = exponent;
        if (first_nonzero != std::string_view::npos) {
            magnitude += static_cast<long long>(whole.size() - first_nonzero);
        } else {
            const std::string_view frac =
                point == std::string_view::npos ? "" : mantissa.substr(point + 1);
            magnitude -= static_cast<long long>(frac.find_first_not_of('0'));
        }
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return sign * value;
}

std::string fixed_shortest(double value) {
    // Fixed notation writes out the zeros of very large and very small values. A double needs
    // fewer than 330 characters in its shortest fixed form, so 400 is enough.
    std::array<char, 400> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc{}) return {};
    return std::string(buf.data(), end);
}

std::string json_shortest(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc{}) return {};
    std::string text(buf.data(), end);
    // A whole number such as 5 prints as "5" and becomes "5.0", which still reads as floating
    // point; 100000 prints as "1e+05" and is left alone. The finite test keeps ".0" off "inf" and
    // "nan".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace brelk::flow::number_text
