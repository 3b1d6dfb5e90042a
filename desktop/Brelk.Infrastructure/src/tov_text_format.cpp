/*
 * Fills "{0}"-style patterns with typed arguments, writing numbers and times by the default
 * QLocale, and turns single instants into local date or time text. Compose scans the UTF-8 pattern
 * once, copies the literal runs between placeholders and hands each placeholder to written, which
 * picks a formatter by the argument's type. A malformed pattern ends in an Input error and never
 * in partial text. TryFormat looks its pattern up by key first, while ComposeTableText shows the
 * raw pattern if composing fails. The locale is read anew in each call, so a changed default takes
 * effect at the next one.
 */
#include "brelk/desktop/tov_text_format.hpp"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace brelk::desktop::TovText {

namespace {

constexpr std::string_view kBadFormat = "Input string was not in a correct format.";
constexpr std::string_view kBadIndex =
    "Index (zero based) must be greater than or equal to zero and less than the size of the "
    "argument list.";
constexpr std::string_view kBadSpecifier = "Format specifier was invalid.";

// Chosen by the text after the colon: "N0" gives Grouped, "t" gives ShortTime, nothing gives
// Plain. A part that does not suit the argument's type is no error: "{0:t}" with a number writes
// the plain number, and "{0:N0}" with text writes the text.
enum class Part { Plain, Grouped, ShortTime };

QString utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A whole number's decimal digits (no sign) with the culture's group separator
// between every three. Every interface language groups by threes; QLocale's own
// grouping is not used since Qt 6.4 leaves the first group of some cultures
// ("es": 1234.567) unseparated.
QString grouped(const QLocale& locale, bool negative, std::string_view digits) {
    QString out;
    // A magnitude of "0" gets no sign, so -0.4 rounded to a whole number reads "0" and not "-0".
    if (negative && digits != "0") out += locale.negativeSign();
    const QString separator = locale.groupSeparator();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes where a multiple of three digits remains: "1234567" gets one before
        // index 1 (six left) and index 4 (three left). The test for i > 0 keeps "123456" from
        // starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += QLatin1Char(digits[i]);
    }
    return out;
}

QString signed_digits(const QLocale& locale, bool negative, std::string_view digits) {
    return (negative && digits != "0" ? locale.negativeSign() : QString()) + utf8(digits);
}

std::string magnitude(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
    std::array<char, 24> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

QString integer(const QLocale& locale, bool negative, std::uint64_t value, Part part) {
    const auto digits = magnitude(value);
    return part == Part::Grouped ? grouped(locale, negative, digits)
                                 : signed_digits(locale, negative, digits);
}

QString number(const QLocale& locale, double value, Part part) {
    // Infinity and NaN have no digits to group, so they take the plain path even under "N0".
    if (part != Part::Grouped || !std::isfinite(value)) {
        QLocale plain = locale;
        plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
        return plain.toString(value, 'g', QLocale::FloatingPointShortest);
    }
    const double whole = std::round(value);  // half away from zero
    // The largest double has 309 digits before the point, so fixed notation without decimals fits.
    std::array<char, 400> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(whole),
                                   std::chars_format::fixed, 0)
                         .ptr;
    return grouped(locale, whole < 0, std::string_view(buffer.data(), end));
}

// Works on the decimal's text and never passes through a double, so no digit is lost. Plain keeps
// the fraction as written, trailing zeros included; Grouped rounds to a whole number, so
// "-1234.50" becomes 1235 with a sign and a separator.
QString decimal(const QLocale& locale, const tov::codec::Decimal& amount, Part part) {
    const std::string text = amount.to_string();  // "-1234.50": plain digits, never an exponent
    const bool negative = text.starts_with('-');
    const std::string_view unsigned_text = std::string_view(text).substr(negative ? 1 : 0);
    const auto point = unsigned_text.find('.');
    std::string whole(unsigned_text.substr(0, point));
    const std::string_view fraction =
        point == std::string_view::npos ? "" : unsigned_text.substr(point + 1);
    if (part != Part::Grouped) {
        QString out = signed_digits(locale, negative && !amount.is_zero(), whole);
        if (!fraction.empty()) out += locale.decimalPoint() + utf8(fraction);
        return out;
    }
    if (!fraction.empty() && fraction.front() >= '5') {  // half away from zero
        // Carries the rounding through trailing nines: "1299" turns into "1200" and then "1300".
        // If every digit was a nine, i reaches 0 and a leading 1 is added, so 999.5 gives "1000".
        std::size_t i = whole.size();
        while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
        if (i == 0) {
            whole.insert(whole.begin(), '1');
        } else {
            ++whole[i - 1];
        }
    }
    return grouped(locale, negative, whole);
}

QDateTime in_local_zone(TovArgument::Instant value) {
    // The tick count is passed on as milliseconds, so Instant must keep that resolution.
    return QDateTime::fromMSecsSinceEpoch(value.time_since_epoch().count(), Qt::LocalTime);
}

// A short time pattern with the seconds after its minutes, joined by the separator that
// stands before the minutes ("h:mm AP" becomes "h:mm:ss AP", "HH.mm" "HH.mm.ss"); a
// pattern that has seconds or no minutes stays as it is.
QString with_seconds(QString pattern) {
    if (pattern.contains(QLatin1Char('s'))) return pattern;
    // The search is case-sensitive, so the months of a date-time pattern, "MM", are not taken for
    // minutes.
    const qsizetype minutes = pattern.lastIndexOf(QLatin1String("mm"));
    if (minutes < 0) return pattern;
    const QChar before = minutes > 0 ? pattern.at(minutes - 1) : QLatin1Char(':');
    // A letter before the minutes is part of another field and not a separator, so "Hmm" becomes
    // "Hmm:ss".
    const QChar separator = before.isLetter() ? QLatin1Char(':') : before;
    pattern.insert(minutes + 2, QString(separator) + QLatin1String("ss"));
    return pattern;
}

QString instant(TovArgument::Instant value, Part part) {
    return part == Part::ShortTime ? LocalTime(value) : LocalDateTime(value);
}

QString written(const QLocale& locale, const TovArgument& argument, Part part) {
    // The last branch takes whatever type is left, which must be Instant; a new alternative in the
    // variant needs its own branch above it.
    return std::visit(
        [&](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QString>) {
                return value;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                const bool negative = value < 0;
                // Negating in unsigned arithmetic also works for the smallest int64, whose
                // magnitude, 2^63, does not fit the signed type.
                const auto size = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
                return integer(locale, negative, size, part);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                return integer(locale, false, value, part);
            } else if constexpr (std::is_same_v<T, double>) {
                return number(locale, value, part);
            } else if constexpr (std::is_same_v<T, tov::codec::Decimal>) {
                return decimal(locale, value, part);
            } else {
                return instant(value, part);
            }
        },
        argument.value());
}

// Stricter than a number parser: empty text, signs and spaces are refused, so "{}", "{-1}" and "{
// 0}" are format errors and not index errors.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

QString LocalTime(TovArgument::Instant instant) {
    return QLocale().toString(in_local_zone(instant).time(), QLocale::ShortFormat);
}

QString LocalDate(TovArgument::Instant instant) {
    return QLocale().toString(in_local_zone(instant).date(), QLocale::ShortFormat);
}

QString LocalDateTime(TovArgument::Instant instant) {
    return QLocale().toString(in_local_zone(instant), QLocale::ShortFormat);
}

QString LocalTimeWithSeconds(TovArgument::Instant instant) {
    const QLocale locale;
    return locale.toString(in_local_zone(instant).time(),
                           with_seconds(locale.timeFormat(QLocale::ShortFormat)));
}

QString LocalDateTimeWithSeconds(TovArgument::Instant instant) {
    const QLocale locale;
    return locale.toString(in_local_zone(instant),
                           with_seconds(locale.dateTimeFormat(QLocale::ShortFormat)));
}

Result<QString> Compose(std::string_view pattern, std::span<const TovArgument> arguments) {
    const QLocale locale;  // the default: the interface culture
    QString out;
    // Start of the literal text not yet copied. Each branch that consumes braces must move it past
    // them, or the next flush would copy them into the output.
    std::size_t literal_start = 0;
    const auto flush = [&](std::size_t end) {
        out += utf8(pattern.substr(literal_start, end - literal_start));
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Looking at single bytes is enough: a brace byte never occurs inside a multi-byte UTF-8
        // character, so each cut falls between characters.
        if (c != '{' && c != '}') {
            ++i;
            continue;
        }
        flush(i);
        if (i + 1 < pattern.size() && pattern[i + 1] == c) {  // "{{" or "}}"
            out += QLatin1Char(c);
            i += 2;
            literal_start = i;
            continue;
        }
        if (c == '}') return fail(ErrorKind::Input, std::string(kBadFormat));
        // The first closing brace ends the placeholder, so a format cannot contain one, not even
        // doubled.
        const auto close = pattern.find('}', i + 1);
        if (close == std::string_view::npos) return fail(ErrorKind::Input, std::string(kBadFormat));
        const auto content = pattern.substr(i + 1, close - i - 1);
        const auto colon = content.find(':');
        const auto index_text = content.substr(0, colon);
        if (!all_digits(index_text)) return fail(ErrorKind::Input, std::string(kBadFormat));
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
        // Digits too many for size_t make from_chars fail, which counts as an index out of range.
        if (error != std::errc{} || index >= arguments.size())
            return fail(ErrorKind::Input, std::string(kBadIndex));
        // "{0:}" leaves an empty format and so means the same as "{0}".
        const auto format =
            colon == std::string_view::npos ? std::string_view() : content.substr(colon + 1);
        Part part = Part::Plain;
        if (format == "N0") {
            part = Part::Grouped;
        } else if (format == "t") {
            part = Part::ShortTime;
        } else if (!format.empty()) {
            return fail(ErrorKind::Input, std::string(kBadSpecifier));
        }
        // The argument's text goes straight to the output and is not scanned again, so braces
        // inside it stay as they are.
        out += written(locale, arguments[index], part);
        i = close + 1;
        literal_start = i;
    }
    flush(pattern.size());
    return out;
}

Result<QString> TryFormat(std::string_view key, std::span<const TovArgument> arguments) {
    const auto text = TryGet(key);
    if (!text) return std::unexpected(text.error());
    return Compose(*text, arguments);
}

QString detail::ComposeTableText(std::string_view pattern, std::span<const TovArgument> arguments) {
    // The table's English placeholders are checked when it is generated and the
    // key constant fixes the argument count, so a table text always composes.
    auto composed = Compose(pattern, arguments);
    return composed ? *std::move(composed) : utf8(pattern);
}

}  // namespace brelk::desktop::TovText
