/*
 * Finds message texts by language and key and fills in an optional argument. The language comes
 * from a request scope, which request_executor creates and current_language reads back, with a
 * fallback language when there is none. Lookups go through a sorted table with one column per
 * language, first for the current language and then for the fallback. A key that is not found is
 * returned as the text itself, so callers get a string in either case.
 */
#include "brelk/tov_contracts/tov_text.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "tov_text_table.hpp"

namespace brelk::tov::tov_text {

namespace {

// The position of a language is used directly as the column in a row's texts, so both lists need
// the same length. Their order must agree too, which this check cannot see.
static_assert(languages.size() == detail::language_count);

// Index of exactly this language code, or nothing.
std::optional<std::size_t> language_index(std::string_view language) noexcept {
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (languages[i].code == language) return i;
    }
    return std::nullopt;
}

// A binary search, which works only while the rows are sorted by key in byte order. lower_bound
// gives the first row not less than the key, possibly a different one or the end, hence the test
// for equality.
const detail::TableRow* find_row(std::string_view key) noexcept {
    const auto rows = detail::table_rows();
    const auto it = std::lower_bound(
        rows.begin(), rows.end(), key,
        [](const detail::TableRow& row, std::string_view k) { return row.key < k; });
    if (it == rows.end() || it->key != key) return nullptr;
    return &*it;
}

// Changes A to Z only and ignores the locale, so language tags compare the same on any system.
char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// True when the index part of a placeholder's content reads 0: the text up to
// the first ':' or ',', an optional leading '+', then decimal digits.
bool index_reads_zero(std::string_view content) noexcept {
    // With no ':' or ',' the whole content is the index. "0,5:N2" is cut to "0" and passes, as do
    // "+0" and "00"; "1", "+" and empty content do not.
    auto index = content.substr(0, content.find_first_of(":,"));
    if (index.starts_with('+')) index.remove_prefix(1);
    return !index.empty() && std::ranges::all_of(index, [](char c) { return c == '0'; });
}

}  // namespace

std::optional<std::string_view> table(std::string_view language, std::string_view key) noexcept {
    const auto index = language_index(language);
    if (!index) return std::nullopt;
    const auto* row = find_row(key);
    if (!row) return std::nullopt;
    // An existing row may hold an empty text, which is returned as an empty view and not as
    // nullopt. Callers rely on that difference.
    return row->texts[*index];
}

std::optional<std::string_view> lookup(std::string_view language, std::string_view key) noexcept {
    // Falls back only when the language or the key is unknown. An empty text counts as found, so
    // it does not lead to the fallback language.
    if (auto found = table(language, key)) return found;
    return table(fallback_language, key);
}

std::string_view current_language() noexcept {
    const auto* scope = common::current_scope<RequestScope>();
    return scope ? scope->language : fallback_language;
}

std::string text(std::string_view key) {
    const auto found = lookup(current_language(), key);
    // An empty text is replaced by the key here, whereas format passes it on as an empty pattern.
    return std::string(found && !found->empty() ? *found : key);
}

// Makes a single pass and does not scan the inserted argument again, so braces inside it stay as
// they are. With argument x, "{{{0}}}" becomes "{x}": the first pair gives one brace, {0} gives x,
// and the last pair gives the closing brace.
std::string fill(std::string_view pattern, std::string_view argument) {
    std::string out;
    out.reserve(pattern.size() + argument.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Doubled braces must be tested before placeholders, or the second brace of "{{0}}" would
        // be taken as the start of one.
        const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
        if ((c == '{' || c == '}') && doubled) {
            out += c;
            i += 2;
            continue;
        }
        if (c == '{') {
            const auto close = pattern.find('}', i + 1);
            if (close != std::string_view::npos &&
                index_reads_zero(pattern.substr(i + 1, close - i - 1))) {
                out += argument;
                i = close + 1;
                continue;
            }
        }
        // Ordinary characters end up here, and so do a lone brace and a placeholder with another
        // index, so "{1}" is kept literally.
        out += c;
        ++i;
    }
    return out;
}

std::string format(std::string_view key, std::string_view argument) {
    const auto found = lookup(current_language(), key);
    if (!found) return std::string(key);
    return fill(*found, argument);
}

// Tries the whole tag first and only then its primary part, so an exact regional match wins. If
// pt-PT is not a listed code, it is cut to "pt" and gives "pt-BR". Both '-' and '_' end the
// primary part, and case is ignored throughout.
std::optional<std::string_view> match_language(std::string_view tag) noexcept {
    for (const auto& language : languages) {
        if (equals_ignoring_ascii_case(tag, language.code)) return language.code;
    }
    static constexpr std::pair<std::string_view, std::string_view> primaries[] = {
        {"en", "en"}, {"de", "de"},    {"es", "es"}, {"fr", "fr"},
        {"ja", "ja"}, {"pt", "pt-BR"}, {"ru", "ru"}, {"zh", "zh-Hans"},
    };
    const auto primary = tag.substr(0, tag.find_first_of("-_"));
    for (const auto& [subtag, code] : primaries) {
        if (equals_ignoring_ascii_case(primary, subtag)) return code;
    }
    return std::nullopt;
}

RequestExecutor request_executor(boost::asio::any_io_executor executor, std::string_view language) {
    // The comparison here is exact, including case, and an unknown code silently becomes the
    // fallback. Resolve a raw tag with match_language first. Taking the code from the language
    // list also keeps the scope from holding a view into the caller's string.
    const auto index = language_index(language);
    const auto code = index ? languages[*index].code : fallback_language;
    return RequestExecutor(std::move(executor), std::make_shared<RequestScope>(RequestScope{code}));
}

}  // namespace brelk::tov::tov_text

namespace brelk::tov {

std::string RoundStatus::label(std::optional<std::string_view> stop_reason) {
    static constexpr std::pair<std::string_view, std::string_view> keys[] = {
        {"end_turn", "ReplyReceived"},
        {"max_turn_requests", "TurnLimitReached"},
        {"max_tokens", "ContextLimitReached"},
        {"cancelled", "Cancelled"},
        {"error", "Error"},
        {"permission", "PermissionRequired"},
        {"flow_paused", "FlowPaused"},
        {"flow_failed", "FlowFailed"},
        {"flow_finished", "FlowFinished"},
    };
    // A missing reason and one that is not in the list both end in the UnknownStatus text. The
    // label is in the language that is current at the time of the call.
    if (stop_reason) {
        for (const auto& [reason, key] : keys) {
            if (*stop_reason == reason) return tov_text::text(key);
        }
    }
    return tov_text::text("UnknownStatus");
}

}  // namespace brelk::tov
