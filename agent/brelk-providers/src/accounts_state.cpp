// The JSON form of the saved ChatGPT accounts.
#include <charconv>
#include <nlohmann/json.hpp>

#include "brelk/platform/random.hpp"
#include "brelk/providers/accounts.hpp"

namespace brelk::providers::accounts {
namespace {

using namespace std::chrono;
using nlohmann::json;
using nlohmann::ordered_json;

std::string two(unsigned v) {
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + v / 10 % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

std::string digits(long long v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// Reads `count` ASCII digits at `pos`.
std::optional<int> number_at(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

const json* member(const json& record, std::string_view key, std::size_t index) {
    if (record.is_object()) {
        const auto it = record.find(key);
        return it == record.end() ? nullptr : &*it;
    }
    return index < record.size() ? &record[index] : nullptr;
}

// A record as an object, or as an array of exactly its members in declared order.
bool is_record(const json& value, std::size_t members) {
    return value.is_object() || (value.is_array() && value.size() == members);
}

std::optional<std::string> text(const json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Absent or null gives an empty outer optional's value; a wrong type fails.
std::optional<std::optional<std::string>> optional_text(const json* v) {
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::nullopt;
    return std::optional<std::string>(v->get<std::string>());
}

std::optional<ChatGptTokens> parse_tokens(const json& v) {
    if (!is_record(v, 5)) return std::nullopt;
    auto access = text(member(v, "Access", 0));
    auto refresh = optional_text(member(v, "Refresh", 1));
    auto id = text(member(v, "Id", 2));
    auto scopes = text(member(v, "Scopes", 3));
    auto expires_text = text(member(v, "Expires", 4));
    if (!access || !refresh || !id || !scopes || !expires_text) return std::nullopt;
    auto expires = parse_rfc3339(*expires_text);
    if (!expires) return std::nullopt;
    return ChatGptTokens{std::move(*access), std::move(*refresh), std::move(*id),
                         std::move(*scopes), *expires};
}

std::optional<ChatGptProfile> parse_profile(const json& v) {
    if (!is_record(v, 4)) return std::nullopt;
    auto client_id = text(member(v, "ClientId", 0));
    auto subject = text(member(v, "Subject", 1));
    auto email = optional_text(member(v, "Email", 2));
    if (!client_id || !subject || !email) return std::nullopt;
    ChatGptProfile profile{std::move(*client_id), std::move(*subject), std::move(*email),
                           std::nullopt};
    if (const json* t = member(v, "Tokens", 3); t != nullptr && !t->is_null()) {
        auto tokens = parse_tokens(*t);
        if (!tokens) return std::nullopt;
        profile.tokens = std::move(*tokens);
    }
    return profile;
}

ordered_json optional_json(const std::optional<std::string>& v) {
    return v ? ordered_json(*v) : ordered_json();
}

}  // namespace

std::string format_expires(system_clock::time_point t) {
    const auto ns = time_point_cast<nanoseconds>(t);
    const auto day = floor<days>(ns);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> tod{ns - day};
    std::string out = digits(static_cast<int>(ymd.year()), 4) + "-" +
                      two(static_cast<unsigned>(ymd.month())) + "-" +
                      two(static_cast<unsigned>(ymd.day())) + "T" +
                      two(static_cast<unsigned>(tod.hours().count())) + ":" +
                      two(static_cast<unsigned>(tod.minutes().count())) + ":" +
                      two(static_cast<unsigned>(tod.seconds().count()));
    const long long frac = tod.subseconds().count();
    if (frac != 0) {
        if (frac % 1'000'000 == 0)
            out += "." + digits(frac / 1'000'000, 3);
        else if (frac % 1'000 == 0)
            out += "." + digits(frac / 1'000, 6);
        else
            out += "." + digits(frac, 9);
    }
    return out + "+00:00";
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const auto y = number_at(s, 0, 4), mo = number_at(s, 5, 2), d = number_at(s, 8, 2);
    const auto h = number_at(s, 11, 2), mi = number_at(s, 14, 2), sec = number_at(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59)
        return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)},
                             day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    std::size_t pos = 19;
    nanoseconds frac{0};
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        long long value = 0;
        int count = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (count < 9) {
                value = value * 10 + (s[pos] - '0');
                ++count;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        for (; count < 9; ++count) value *= 10;
        frac = nanoseconds{value};
    }
    if (pos >= s.size()) return std::nullopt;
    minutes offset{0};
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const auto oh = number_at(s, pos + 1, 2), om = number_at(s, pos + 4, 2);
        if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        offset = hours{*oh} + minutes{*om};
        if (s[pos] == '-') offset = -offset;
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const auto local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*sec} + frac;
    return time_point_cast<system_clock::duration>(local - offset);
}

std::expected<std::string, std::string> serialize_state(const ChatGptState& state) {
    try {
        ordered_json profiles = ordered_json::object();
        for (const auto& [label, p] : state.profiles) {
            ordered_json tokens;
            if (p.tokens) {
                tokens = ordered_json::object();
                tokens["Access"] = p.tokens->access;
                tokens["Refresh"] = optional_json(p.tokens->refresh);
                tokens["Id"] = p.tokens->id;
                tokens["Scopes"] = p.tokens->scopes;
                tokens["Expires"] = format_expires(p.tokens->expires);
            }
            ordered_json profile = ordered_json::object();
            profile["ClientId"] = p.client_id;
            profile["Subject"] = p.subject;
            profile["Email"] = optional_json(p.email);
            profile["Tokens"] = std::move(tokens);
            profiles[label] = std::move(profile);
        }
        ordered_json doc = ordered_json::object();
        doc["HostId"] = state.host_id;
        doc["Active"] = optional_json(state.active);
        doc["Profiles"] = std::move(profiles);
        return doc.dump();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::optional<ChatGptState> parse_state(std::string_view text_in) {
    const json doc = json::parse(text_in, nullptr, false);
    if (doc.is_discarded() || !is_record(doc, 3)) return std::nullopt;
    auto host_id = text(member(doc, "HostId", 0));
    auto active = optional_text(member(doc, "Active", 1));
    const json* profiles = member(doc, "Profiles", 2);
    if (!host_id || !active || profiles == nullptr || !profiles->is_object()) return std::nullopt;
    ChatGptState state{std::move(*host_id), std::move(*active), {}};
    for (const auto& [label, value] : profiles->items()) {
        auto profile = parse_profile(value);
        if (!profile) return std::nullopt;
        state.profiles.insert_or_assign(label, std::move(*profile));
    }
    return state;
}

ChatGptState new_state() {
    const std::string hex = platform::new_uuid_hex();
    std::string id = "urn:uuid:";
    id += hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
          hex.substr(16, 4) + "-" + hex.substr(20);
    return ChatGptState{std::move(id), std::nullopt, {}};
}

}  // namespace brelk::providers::accounts
