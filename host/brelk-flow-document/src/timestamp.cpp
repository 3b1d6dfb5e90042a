#include "brelk/flow_engine/timestamp.hpp"

#include <cstdio>

#include "brelk/flow_engine/timestamp_text.hpp"

namespace brelk::flow {

Timestamp Timestamp::from(std::chrono::system_clock::time_point t) {
    namespace c = std::chrono;
    const auto ns = c::duration_cast<c::nanoseconds>(t.time_since_epoch());
    const auto secs = c::floor<c::seconds>(ns);
    return {c::sys_seconds{secs}, static_cast<std::uint32_t>((ns - secs).count())};
}

Timestamp Timestamp::now() { return from(std::chrono::system_clock::now()); }

}  // namespace brelk::flow

namespace brelk::flow::timestamp_text {
namespace {

using namespace std::chrono;

struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool at_end() const { return i >= s.size(); }
    // Exactly n ASCII digits.
    std::optional<int> digits(std::size_t n) {
        if (s.size() - i < n) return std::nullopt;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i += n;
        return v;
    }
    bool take(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool take(std::string_view t) {
        if (s.substr(i).starts_with(t)) {
            i += t.size();
            return true;
        }
        return false;
    }
};

constexpr auto min_seconds = sys_days{year{0} / January / 1}.time_since_epoch();
constexpr auto max_seconds = sys_days{year{10000} / January / 1}.time_since_epoch();

void append_two(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

std::string format_seconds(const Timestamp& t) {
    const auto days = floor<std::chrono::days>(t.seconds);
    const year_month_day ymd{days};
    const hh_mm_ss hms{t.seconds - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace

std::optional<Timestamp> parse(std::string_view text) {
    Cursor c{text};
    const auto y = c.digits(4);
    if (!y || !c.take('-')) return std::nullopt;
    const auto mo = c.digits(2);
    if (!mo || !c.take('-')) return std::nullopt;
    const auto d = c.digits(2);
    if (!d) return std::nullopt;
    if (!(c.take('T') || c.take('t') || c.take(' '))) return std::nullopt;
    const auto h = c.digits(2);
    if (!h || !c.take(':')) return std::nullopt;
    const auto mi = c.digits(2);
    if (!mi || !c.take(':')) return std::nullopt;
    const auto se = c.digits(2);
    if (!se) return std::nullopt;
    std::uint32_t nanos = 0;
    if (c.take('.')) {
        std::size_t count = 0;
        while (!c.at_end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.s[c.i] - '0');
            ++count;
            ++c.i;
        }
        if (count == 0) return std::nullopt;
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    }
    int offset_minutes = 0;
    if (!(c.take('Z') || c.take('z'))) {
        int sign = 0;
        if (c.take('+')) {
            sign = 1;
        } else if (c.take('-') || c.take("\u2212")) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        const auto oh = c.digits(2);
        if (!oh || !c.take(':')) return std::nullopt;
        const auto om = c.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset_minutes = sign * (*oh * 60 + *om);
    }
    if (!c.at_end()) return std::nullopt;

    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    if (!date.ok() || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
    const auto local = sys_days{date}.time_since_epoch() + hours{*h} + minutes{*mi} + seconds{*se};
    const auto utc = local - minutes{offset_minutes};
    if (utc < min_seconds || utc >= max_seconds) return std::nullopt;
    return Timestamp{sys_seconds{utc}, nanos};
}

std::string format_millis(const Timestamp& t) {
    std::string out = format_seconds(t);
    const unsigned ms = t.nanos / 1'000'000;
    out += '.';
    out += static_cast<char>('0' + ms / 100);
    append_two(out, ms % 100);
    out += 'Z';
    return out;
}

std::string format_exact(const Timestamp& t) {
    std::string out = format_seconds(t);
    if (t.nanos != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(t.nanos));
        std::string_view frac(buf, 9);
        if (t.nanos % 1'000'000 == 0) {
            frac = frac.substr(0, 3);
        } else if (t.nanos % 1'000 == 0) {
            frac = frac.substr(0, 6);
        }
        out += '.';
        out += frac;
    }
    out += 'Z';
    return out;
}

}  // namespace brelk::flow::timestamp_text
