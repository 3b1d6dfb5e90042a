#pragma once

// Formatting of interface texts under the interface culture (QLocale's
// default, set at start-up by ApplyInterfaceLanguage):
//
//     TovText::Format(tov_keys::TokenQuota, used, quota)   // "1,234 / 5,000 tokens" under "en"
//     TovText::Format(tov_keys::TodayAt, finished_at)      // "Today, 2:05 PM"
//     TovText::TryFormat(key_from_data, {TovArgument(n)})  // the formatter's error, if any
//
// Placeholders: "{n}" (n 0-9) takes argument n in its plain form; "{n:N0}" a
// number with the culture's group separators and no decimals (rounded half
// away from zero); "{n:t}" an instant as the culture's short time in local
// time. "{{" and "}}" stand for one brace. Only the table text is a template:
// an argument is inserted as it is, never read for placeholders. A format part
// that does not apply to the argument's kind (a text under "N0") is ignored.
//
// Key constants know how many arguments their text takes, so passing too few
// (or too many) does not compile.

#include <QString>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/tov_contracts/decimal.hpp"

namespace brelk::desktop {

// One argument of a formatted text: a text, an integer, a number, a decimal
// amount or an instant.
class TovArgument {
  public:
    using Instant = std::chrono::sys_time<std::chrono::milliseconds>;
    using Value =
        std::variant<QString, std::int64_t, std::uint64_t, double, tov::codec::Decimal, Instant>;

    TovArgument(QString text) : value_(std::move(text)) {}
    TovArgument(std::string_view utf8)
        : value_(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))) {}
    TovArgument(const std::string& utf8) : TovArgument(std::string_view(utf8)) {}
    TovArgument(const char* utf8) : TovArgument(std::string_view(utf8)) {}
    template <std::signed_integral T>
    TovArgument(T number) : value_(static_cast<std::int64_t>(number)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) TovArgument(T number)
        : value_(static_cast<std::uint64_t>(number)) {}
    TovArgument(bool) = delete;
    TovArgument(double number) : value_(number) {}
    TovArgument(tov::codec::Decimal amount) : value_(amount) {}
    template <class Duration>
    TovArgument(std::chrono::sys_time<Duration> instant)
        : value_(std::chrono::floor<std::chrono::milliseconds>(instant)) {}

    const Value& value() const noexcept { return value_; }

  private:
    Value value_;
};

// UTF-8 text as QString.
inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace TovText {

// An instant in this machine's local time under the interface culture, in the one form of
// its kind that every view shows: the time of day ("2:05 PM" under "en", "14:05" under
// "de"), the date ("12/27/26") or both ("12/27/26 2:05 PM"). "{n:t}" writes LocalTime.
//
//     TovText::LocalTime(row.timestamp)         // a message's time
//     TovText::LocalDateTime(commit.timestamp)  // a commit of any day
QString LocalTime(TovArgument::Instant instant);
QString LocalDate(TovArgument::Instant instant);
QString LocalDateTime(TovArgument::Instant instant);
// The same forms with the seconds ("2:05:09 PM", "12/27/26 2:05:09 PM"), for lists whose
// entries can be seconds apart, such as runs.
QString LocalTimeWithSeconds(TovArgument::Instant instant);
QString LocalDateTimeWithSeconds(TovArgument::Instant instant);
template <class Duration>
requires(!std::same_as<Duration, TovArgument::Instant::duration>) QString
    LocalTimeWithSeconds(std::chrono::sys_time<Duration> instant) {
    return LocalTimeWithSeconds(std::chrono::floor<TovArgument::Instant::duration>(instant));
}
template <class Duration>
requires(!std::same_as<Duration, TovArgument::Instant::duration>) QString
    LocalDateTimeWithSeconds(std::chrono::sys_time<Duration> instant) {
    return LocalDateTimeWithSeconds(std::chrono::floor<TovArgument::Instant::duration>(instant));
}
template <class Duration>
requires(!std::same_as<Duration, TovArgument::Instant::duration>) QString
    LocalTime(std::chrono::sys_time<Duration> instant) {
    return LocalTime(std::chrono::floor<TovArgument::Instant::duration>(instant));
}
template <class Duration>
requires(!std::same_as<Duration, TovArgument::Instant::duration>) QString
    LocalDate(std::chrono::sys_time<Duration> instant) {
    return LocalDate(std::chrono::floor<TovArgument::Instant::duration>(instant));
}
template <class Duration>
requires(!std::same_as<Duration, TovArgument::Instant::duration>) QString
    LocalDateTime(std::chrono::sys_time<Duration> instant) {
    return LocalDateTime(std::chrono::floor<TovArgument::Instant::duration>(instant));
}

// The English text of a key constant as the table holds it, as QString.
template <std::size_t Arguments>
QString Text(tov_keys::Key<Arguments> key) {
    return ToQString(Get(key));
}

// Fills a composite-format text with the arguments under the default QLocale.
// Fails with an input error on a placeholder beyond the arguments, a malformed
// placeholder or a lone brace, or a format part other than "N0" and "t".
Result<QString> Compose(std::string_view pattern, std::span<const TovArgument> arguments);

// The English text of a key from data, filled with the arguments; fails with
// "Missing TOV string: <key>" or the formatter's error.
Result<QString> TryFormat(std::string_view key, std::span<const TovArgument> arguments);

namespace detail {
QString ComposeTableText(std::string_view pattern, std::span<const TovArgument> arguments);
}  // namespace detail

// The English text of a key constant, filled with exactly the arguments it takes.
template <std::size_t Arguments, class... Args>
QString Format(tov_keys::Key<Arguments> key, Args&&... arguments) {
    static_assert(sizeof...(Args) == Arguments,
                  "the text of this key takes another number of arguments");
    const TovArgument list[sizeof...(Args) + 1] = {TovArgument(std::forward<Args>(arguments))...,
                                                   TovArgument(0)};
    return detail::ComposeTableText(Get(key), std::span<const TovArgument>(list, sizeof...(Args)));
}

}  // namespace TovText

}  // namespace brelk::desktop
