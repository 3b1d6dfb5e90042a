// The writer: compact JSON appended to one buffer; and the time text both sides share.
#include <date/tz.h>

#include <charconv>
#include <cmath>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/time_zone.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov::codec {
namespace {

namespace text = common::text;
using namespace std::chrono;

// Texts from this size on make room for themselves before they are written.
constexpr std::size_t kLargeText = 64 * 1024;
// The room left after a large text for the rest of its document.
constexpr std::size_t kRoomAfterLargeText = 64 * 1024;

// Room for a large text, its escapes (an eighth more) and the rest of the document, taken
// at once: growing by doubling would hold the old and the new buffer together, for a
// run's result up to three times the text.
void make_room_for(std::string& out, std::string_view value) {
    // Small texts are left to the string's own growth, which keeps repeated small writes from
    // reallocating each time.
    if (value.size() < kLargeText) return;
    // An empty buffer and a text of 80,000 bytes ask for 80,000 + 10,000 + 65,536 = 155,536 bytes.
    // It is an estimate: a text with more escapes than that still fits, by growing the buffer
    // again.
    const std::size_t wanted = out.size() + value.size() + value.size() / 8 + kRoomAfterLargeText;
    if (wanted > out.capacity()) out.reserve(wanted);
}

// The desktop's escapes are ASCII-only: printable ASCII but " & ' + < > ` \ as it is, the
// short escapes for \\ \b \t \n \f \r, and \uXXXX (upper-case hex, per UTF-16 unit) for
// everything else.
common::json::TextStyle text_style(bool desktop) {
    return {desktop ? common::json::TextForm::AsciiOnly : common::json::TextForm::Plain};
}

// Pads with zeros on the left up to width and never cuts: 7 with width 2 gives 07, and width 0
// gives the plain number. A minus sign counts towards the width. The 24 bytes hold any 64-bit
// value, whose longest form has 20 characters.
void append_digits(std::string& out, long long value, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = r.ptr - buf; n < width; ++n) out.push_back('0');
    out.append(buf, r.ptr);
}

// yyyy-MM-ddTHH:mm:ss of a moment in UTC; returns the part of a second left,
// in the moment's unit.
template <class Unit>
long long append_date_and_clock(std::string& out, sys_time<Unit> value) {
    // floor, not truncation, keeps the clock part non-negative before 1970: half a second before
    // the epoch becomes 1969-12-31 23:59:59 with half a second left.
    const auto day = floor<days>(value);
    const year_month_day date{day};
    const hh_mm_ss<Unit> clock{value - day};
    // Enough for both callers: 19 characters to here, then at most 14 more for the desktop (a
    // point, 7 digits, +00:00) or 11 for the host (a point, 9 digits, Z).
    out.reserve(34);
    append_digits(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    append_digits(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    append_digits(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    append_digits(out, clock.hours().count(), 2);
    out.push_back(':');
    append_digits(out, clock.minutes().count(), 2);
    out.push_back(':');
    append_digits(out, clock.seconds().count(), 2);
    return clock.subseconds().count();
}

// The date-time parser's cursor: its failures are the parser's messages.
class TimeText {
  public:
    explicit TimeText(std::string_view s) : s_(s) {}

    // Takes exactly count digits, with no sign or space allowed. On a failure out holds the digits
    // read so far, so callers must look at the result before using it.
    bool digits(int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (i_ >= s_.size()) return fail("premature end of input");
            const char c = s_[i_];
            if (c < '0' || c > '9') return fail("input contains invalid characters");
            out = out * 10 + (c - '0');
            ++i_;
        }
        return true;
    }
    // Takes one character, which may be any of those given: "Tt " accepts a T, a t or a space.
    bool expect(std::string_view any_of) {
        if (i_ >= s_.size()) return fail("premature end of input");
        if (any_of.find(s_[i_]) == std::string_view::npos)
            return fail("input contains invalid characters");
        ++i_;
        return true;
    }
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    std::optional<int> peek_digit() const {
        if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return s_[i_] - '0';
        return std::nullopt;
    }
    std::optional<char> next() {
        return i_ < s_.size() ? std::optional<char>(s_[i_++]) : std::nullopt;
    }
    bool done() const { return i_ >= s_.size(); }
    // The first message is kept and later ones are dropped. Returning false lets a check fail and
    // report in one expression.
    bool fail(const char* message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    const std::string& error() const { return error_; }

    // The fraction's digits as nanoseconds; digits beyond the ninth are dropped.
    bool fraction(long long& nanos) {
        nanos = 0;
        int count = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            if (count < 9) nanos = nanos * 10 + (s_[i_] - '0');
            ++count;
            ++i_;
        }
        if (count == 0)
            return fail(done() ? "premature end of input" : "input contains invalid characters");
        // Scales a short fraction up to nanoseconds: "25" is read as 25, then multiplied by ten
        // seven times to 250,000,000.
        for (; count < 9; ++count) nanos *= 10;
        return true;
    }

  private:
    // A view, so the text being parsed must outlive the cursor.
    std::string_view s_;
    std::size_t i_ = 0;
    std::string error_;
};

}  // namespace

// comma_ says that a value has just ended at this level, so whatever comes next needs a comma.
// Each value and key calls this first; values and closing brackets then set it, while opening
// brackets and keys clear it. In {"a":1,"b":2} the 1 sets it, the key "b" writes the comma and
// clears it, and the 2 follows its colon directly.
void Writer::separate() {
    if (comma_) out_.push_back(',');
}

void Writer::begin_object() {
    separate();
    out_.push_back('{');
    comma_ = false;
}

// No separate() here, as a comma before the bracket would be invalid JSON. Setting comma_ also
// covers the empty object, and restores the state of the enclosing level without a stack.
void Writer::end_object() {
    out_.push_back('}');
    comma_ = true;
}

void Writer::decimal(const Decimal& value) {
    separate();
    out_ += value.to_string();
    comma_ = true;
}

void Writer::bytes(const Bytes& value) {
    separate();
    out_.push_back('"');
    // The base64 text is appended without the escapes that text() applies, on both sides.
    out_ += text::base64_encode(
        std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    out_.push_back('"');
    comma_ = true;
}

// The name is copied unescaped, so it must hold no quote, backslash or control character. Names
// that come from data belong in escaped_key.
void Writer::key(std::string_view name) {
    separate();
    out_.push_back('"');
    out_.append(name);
    out_ += "\":";
    comma_ = false;
}

void Writer::escaped_key(std::string_view name) {
    separate();
    out_.push_back('"');
    common::json::append_escaped(out_, name, text_style(rules_.desktop));
    out_ += "\":";
    comma_ = false;
}

// The caller must pass exactly one complete JSON value: nothing is checked, and an empty text
// would still put a comma before and after it.
void Writer::raw(std::string_view json) {
    separate();
    out_.append(json);
    comma_ = true;
}

void Writer::begin_array() {
    separate();
    out_.push_back('[');
    comma_ = false;
}

void Writer::end_array() {
    out_.push_back(']');
    comma_ = true;
}

void Writer::null() {
    separate();
    out_ += "null";
    comma_ = true;
}

void Writer::flag(bool value) {
    separate();
    out_ += value ? "true" : "false";
    comma_ = true;
}

void Writer::integer(std::int64_t value) {
    separate();
    append_digits(out_, value, 0);
    comma_ = true;
}

void Writer::number(double value) {
    // JSON has no NaN or infinity. This leaves before separate() because null() calls it itself;
    // after it, a second comma would be written.
    if (!std::isfinite(value)) return null();
    separate();
    char buf[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double: 0.1 gives 0.1 and 1.0 gives 1. That fits well within 64 bytes.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
    comma_ = true;
}

void Writer::text(std::string_view value) {
    separate();
    // Has to come before the opening quote and the escaping, which then append into the room
    // already taken.
    make_room_for(out_, value);
    out_.push_back('"');
    common::json::append_escaped(out_, value, text_style(rules_.desktop));
    out_.push_back('"');
    comma_ = true;
}

void Writer::time(UtcTime value) {
    separate();
    out_.push_back('"');
    // Appended unescaped, so the desktop's +00:00 keeps its plus sign, which text() would escape.
    out_ += rules_.desktop ? format_desktop_time(value) : format_time(value);
    out_.push_back('"');
    comma_ = true;
}

// One text in quotes with the host's escapes, for use outside a Writer: it neither writes nor
// expects a comma.
std::string quoted(std::string_view value) {
    std::string out;
    common::json::append_quoted(out, value, text_style(false));
    return out;
}

std::string desktop_quoted(std::string_view value) {
    std::string out;
    common::json::append_quoted(out, value, text_style(true));
    return out;
}

std::string format_desktop_time(UtcTime value) {
    using Ticks = duration<long long, std::ratio<1, 10'000'000>>;
    std::string out;
    // Rounds down to 100 ns, so up to 99 ns are lost, and a moment before 1970 moves to the
    // earlier tick as well.
    long long fraction = append_date_and_clock<Ticks>(out, floor<Ticks>(value));
    if (fraction != 0) {
        int width = 7;
        // Trailing zeros go while width keeps the leading ones: 0.05 s is 500,000 ticks, which
        // shrinks to 5 with width 2 and is written as .05. The test for zero above is also what
        // lets this loop end.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --width;
        }
        out.push_back('.');
        append_digits(out, fraction, width);
    }
    out += "+00:00";
    return out;
}

std::string format_time(UtcTime value) {
    std::string out;
    const long long nanos = append_date_and_clock<nanoseconds>(out, value);
    if (nanos != 0) {
        out.push_back('.');
        // The fraction gets 3, 6 or 9 digits, the fewest that lose nothing: 50,000,000 ns gives
        // .050 and 1,500 ns gives .000001500 cut to .000002 never, as it takes all nine digits.
        if (nanos % 1'000'000 == 0)
            append_digits(out, nanos / 1'000'000, 3);
        else if (nanos % 1'000 == 0)
            append_digits(out, nanos / 1'000, 6);
        else
            append_digits(out, nanos, 9);
    }
    out.push_back('Z');
    return out;
}

// Strict form: seconds and a zone (Z or an offset with minutes) are required. error may be null
// and is written only on a failure.
std::optional<UtcTime> parse_time(std::string_view s, std::string* error) {
    TimeText t(s);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset_hours = 0,
        offset_minutes = 0;
    long long nanos = 0;
    int sign = 0;
    // The order of the calls is the layout of the text, and && stops at the first mismatch, so the
    // cursor and the message stay at that place.
    bool ok = t.digits(4, year) && t.expect("-") && t.digits(2, month) && t.expect("-") &&
              t.digits(2, day) && t.expect("Tt ") && t.digits(2, hour) && t.expect(":") &&
              t.digits(2, minute) && t.expect(":") && t.digits(2, second);
    if (ok && t.at('.')) {
        t.next();
        ok = t.fraction(nanos);
    }
    if (ok) {
        const auto zone = t.next();
        if (!zone) {
            ok = t.fail("premature end of input");
        } else if (*zone == 'Z' || *zone == 'z') {
            sign = 0;
        } else if (*zone == '+' || *zone == '-') {
            sign = *zone == '+' ? 1 : -1;
            ok = t.digits(2, offset_hours) && t.expect(":") && t.digits(2, offset_minutes);
        } else {
            ok = t.fail("input contains invalid characters");
        }
    }
    if (ok && !t.done()) ok = t.fail("trailing input");
    // Built even after a failed parse, perhaps with month or day 0; that is harmless, because the
    // date is used only while ok holds.
    const year_month_day date{std::chrono::year{year},
                              std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (ok && (!date.ok() || hour > 23 || minute > 59 || second > 59 || offset_hours > 23 ||
               offset_minutes > 59))
        ok = t.fail("input is out of range");
    if (ok) {
        // The offset is taken off to reach UTC: 12:00+02:00 has sign 1 and becomes 10:00. The sum
        // is done in long long seconds so that the range can be checked before the change to
        // nanoseconds, which could overflow.
        const long long seconds =
            static_cast<long long>(sys_days{date}.time_since_epoch().count()) * 86400 +
            hour * 3600LL + minute * 60LL + second -
            sign * (offset_hours * 3600LL + offset_minutes * 60LL);
        // The nanosecond clock spans about 292 years either side of 1970.
        constexpr long long kLimit = 9'223'372'035LL;
        if (seconds > kLimit || seconds < -kLimit) {
            ok = t.fail("input is out of range");
        } else {
            // The fraction always counts forward, also before 1970: 1969-12-31T23:59:59.5Z is -1 s
            // plus 500,000,000 ns. kLimit leaves room for it.
            return UtcTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
        }
    }
    if (error) *error = t.error();
    return std::nullopt;
}

}  // namespace brelk::tov::codec

namespace brelk::tov::codec {

// Looser than parse_time: the time, the seconds and the offset may each be left out, and a text
// without an offset is taken in the machine's local zone. T and Z must be capitals, though.
std::optional<UtcTime> parse_desktop_time(std::string_view s, std::string* error) {
    TimeText t(s);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset_hours = 0,
        offset_minutes = 0;
    long long ticks = 0;  // 100 ns units of the fraction
    int sign = 0;
    bool has_offset = false;
    bool ok = t.digits(4, year) && t.expect("-") && t.digits(2, month) && t.expect("-") &&
              t.digits(2, day);
    // A date alone is complete and means midnight, as hour, minute and second stay 0.
    if (ok && !t.done()) {
        ok = t.expect("T") && t.digits(2, hour) && t.expect(":") && t.digits(2, minute);
        if (ok && t.at(':')) {
            t.next();
            ok = t.digits(2, second);
            if (ok && t.at('.')) {
                t.next();
                int count = 0;
                while (const auto c = t.peek_digit()) {
                    // Seven digits make whole ticks; the eighth to sixteenth are counted and
                    // dropped, and a seventeenth is refused. ".5" is padded below to 5,000,000
                    // ticks.
                    if (count < 7) ticks = ticks * 10 + *c;
                    ++count;
                    t.next();
                }
                if (count == 0 || count > 16)
                    ok =
                        t.fail(count == 0 ? "a fraction needs digits" : "too many fraction digits");
                for (; count < 7; ++count) ticks *= 10;
            }
        }
        if (ok && !t.done()) {
            // The done() test above guarantees a character here.
            const char zone = *t.next();
            has_offset = true;
            if (zone == 'Z') {
                sign = 0;
            } else if (zone == '+' || zone == '-') {
                sign = zone == '+' ? 1 : -1;
                ok = t.digits(2, offset_hours);
                // The minutes may be left out: +02 means +02:00. The largest offset accepted is
                // 14:00 either way.
                if (ok && !t.done()) ok = t.expect(":") && t.digits(2, offset_minutes);
                if (ok && (offset_hours > 14 || offset_minutes > 59 ||
                           (offset_hours == 14 && offset_minutes != 0)))
                    ok = t.fail("the offset is out of range");
            } else {
                ok = t.fail("input contains invalid characters");
            }
        }
        if (ok && !t.done()) ok = t.fail("trailing input");
    }
    const year_month_day date{std::chrono::year{year},
                              std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (ok && !date.ok()) ok = t.fail("the date does not exist");
    // 24:00:00 is accepted as the end of the day. Nothing is adjusted for it: 24 * 3600 seconds in
    // the sum below already give midnight of the next day.
    const bool midnight_next = hour == 24 && minute == 0 && second == 0 && ticks == 0;
    if (ok && ((hour > 23 && !midnight_next) || minute > 59 || second > 59))
        ok = t.fail("the time does not exist");
    if (!ok) {
        if (error) *error = t.error();
        return std::nullopt;
    }
    // The wall-clock value as if it were UTC, then the offset taken off.
    const long long wall =
        static_cast<long long>(sys_days{date}.time_since_epoch().count()) * 86400 + hour * 3600LL +
        minute * 60LL + second;
    // Without an offset and without zone rules, the wall-clock value stays as it is and counts as
    // UTC.
    long long seconds = wall;
    if (has_offset) {
        seconds -= sign * (offset_hours * 3600LL + offset_minutes * 60LL);
    } else {
        const auto zone = platform::TimeZone::local();
        if (zone.rules() != nullptr) {
            const date::local_seconds local{std::chrono::seconds{wall}};
            // A time the zone skips is the moment of the change; a repeated one its first instant.
            seconds =
                zone.rules()->to_sys(local, date::choose::earliest).time_since_epoch().count();
        }
    }
    // Within the whole years that the nanosecond clock holds: 1678 to 2261.
    constexpr long long kFirst = -9'214'560'000LL;  // 1678-01-01T00:00:00Z
    constexpr long long kEnd = 9'214'646'400LL;     // 2262-01-01T00:00:00Z
    // Checked after the offset, so it is the UTC moment that counts: 1678-01-01T00:00:00+01:00
    // still lies in 1677 and is refused. kEnd itself is outside, which leaves room for the
    // fraction added below.
    if (seconds >= kEnd || seconds < kFirst) {
        if (error) *error = "the date is outside the years 1678 to 2261";
        return std::nullopt;
    }
    return UtcTime{std::chrono::seconds{seconds} + std::chrono::nanoseconds{ticks * 100}};
}

}  // namespace brelk::tov::codec
