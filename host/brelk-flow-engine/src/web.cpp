/*
 * Turns the text settings of web requests into headers, query strings and JSON bodies, and
 * resolves JSON pointers and credentials. split_lines feeds both parse_header_lines and
 * build_query, and a built query can then be joined to a URL by append_query. Malformed settings
 * come back as Input errors that quote the line or name the setting. A pointer must pass
 * check_pointer before resolve_pointer walks it. The functions keep no state between calls, but
 * lookup_credential reads the process environment.
 */
#include "brelk/flow_engine/web.hpp"

#include <cstdlib>
#include <limits>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "text_fields.hpp"

namespace brelk::flow::web {
namespace {

namespace text = common::text;
using detail::replace_all;
using nlohmann::json;

constexpr std::string_view kPlaceholder = "{query}";
// Is legal text inside a JSON string but not a JSON value by itself; render_body_template relies
// on both properties.
constexpr std::string_view kProbe = "brelk-template-probe";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works byte by byte and escapes everything except ASCII letters and digits, so '-', '.' and '_'
// are escaped too. A space becomes %20, and a two-byte UTF-8 character becomes two escapes.
std::string percent_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char ch : bytes) {
        // A plain char may be signed; without the cast a byte above 127 could give a negative
        // index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

bool parses(std::string_view candidate) { return common::json::parse(candidate).has_value(); }

// BRELK_CREDENTIAL_ and the name: ASCII letters upper-cased, digits kept, any other
// character (a whole UTF-8 sequence) one '_'.
std::string credential_variable(std::string_view name) {
    // "api-key.2" becomes BRELK_CREDENTIAL_API_KEY_2. The mapping is not one to one: "a-b" and
    // "a.b" read the same variable.
    std::string variable = "BRELK_CREDENTIAL_";
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (is_ascii_alnum(c)) {
            variable += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            ++i;
            continue;
        }
        variable += '_';
        // Consumes at least one byte whatever length is reported, so the loop ends on malformed
        // UTF-8 as well.
        i += std::max<std::size_t>(1, text::utf8_sequence_length(name, i));
    }
    return variable;
}

// A source that is unset, fails, has no answer or answers with an empty string is treated alike,
// which lets lookup_credential go on to its next source. The source's own error is dropped.
std::optional<std::string> ask(const CredentialSource& source, std::string_view name) {
    if (!source) return std::nullopt;
    auto answer = source(name);
    if (!answer || !*answer || (*answer)->empty()) return std::nullopt;
    return std::move(**answer);
}

std::optional<std::size_t> array_index(std::string_view token) {
    // Array indexes have a single spelling: "0" and "10" are accepted, while "", "01", "-" and
    // "+1" are not.
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // Refuses a number that would wrap around, since a wrapped index could fall inside the
        // array and select the wrong element.
        if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
        index = index * 10 + digit;
    }
    return index;
}

}  // namespace

// Drops blank lines but leaves the others untrimmed, so callers trim the pieces themselves. A lone
// '\r' does not end a line.
std::vector<std::string> split_lines(std::string_view input) {
    const std::string unified = replace_all(input, "\r\n", "\n");
    std::vector<std::string> lines;
    // A view into `unified`, which must therefore outlive the loop; the returned lines are copies.
    std::string_view rest = unified;
    while (true) {
        const auto newline = rest.find('\n');
        // Without a further newline the count is npos and substr takes the remainder, so a last
        // line without a line end is kept.
        const auto line = rest.substr(0, newline);
        if (!text::is_blank(line)) lines.emplace_back(line);
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    return lines;
}

// No input gives an empty list, and one bad line fails the whole list. Order and repeated names
// are preserved.
Result<std::vector<HeaderLine>> parse_header_lines(std::optional<std::string_view> input) {
    std::vector<HeaderLine> headers;
    if (!input) return headers;
    for (const auto& line : split_lines(*input)) {
        // Splits at the first colon, so "X-Time: 10:30" keeps the value "10:30". An empty value is
        // accepted, an empty name is not.
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            return fail(ErrorKind::Input,
                        "invalid header line (expected 'Name: Value'): '" + line + "'");
        }
        const auto name = text::trim(std::string_view(line).substr(0, colon));
        if (name.empty())
            return fail(ErrorKind::Input, "invalid header line (empty name): '" + line + "'");
        headers.push_back(
            {std::string(name), std::string(text::trim(std::string_view(line).substr(colon + 1)))});
    }
    return headers;
}

// Name and value are trimmed before encoding, so "q = a b" becomes "q=a%20b". Splitting at the
// first '=' turns "q=a=b" into "q=a%3Db".
Result<std::string> build_query(std::optional<std::string_view> input) {
    std::string query;
    if (!input) return query;
    for (const auto& line : split_lines(*input)) {
        const auto equals = line.find('=');
        std::string pair;
        if (equals == std::string::npos) {
            // A line without '=' becomes a bare name, with no '=' added.
            pair = percent_encode(text::trim(line));
        } else {
            const auto name = text::trim(std::string_view(line).substr(0, equals));
            if (name.empty())
                return fail(ErrorKind::Input,
                            "invalid query parameter (empty name): '" + line + "'");
            pair = percent_encode(name) + "=" +
                   percent_encode(text::trim(std::string_view(line).substr(equals + 1)));
        }
        if (!query.empty()) query += '&';
        query += pair;
    }
    return query;
}

std::string append_query(std::string_view url, std::string_view query) {
    if (query.empty()) return std::string(url);
    // The query has to go before the fragment: "/p?x=1#top" with "q=2" gives "/p?x=1&q=2#top".
    const auto hash = url.find('#');
    const std::string_view rest = url.substr(0, hash);
    const std::string_view fragment =
        hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    std::string_view separator = "&";
    if (rest.find('?') == std::string_view::npos) {
        separator = "?";
    } else if (rest.ends_with('?') || rest.ends_with('&')) {
        // The URL already ends in a separator, and a second one would add an empty parameter.
        separator = "";
    }
    std::string result(rest);
    result += separator;
    result += query;
    result += fragment;
    return result;
}

Result<std::string> render_body_template(std::string_view body_template, std::string_view query) {
    // A template without the placeholder is checked and returned unchanged; the query then has no
    // effect.
    if (body_template.find(kPlaceholder) == std::string_view::npos) {
        if (!parses(body_template)) return fail(ErrorKind::Input, "bodyTemplate is not valid JSON");
        return std::string(body_template);
    }
    // Tries the probe to learn where the placeholder stands. In {"a":{query}} the bare probe does
    // not parse but 0 does, which tells a misplaced placeholder from JSON that is broken anyway.
    if (!parses(replace_all(body_template, kPlaceholder, kProbe))) {
        if (parses(replace_all(body_template, kPlaceholder, "0"))) {
            return fail(ErrorKind::Input, "bodyTemplate: {query} must be inside a JSON string");
        }
        return fail(ErrorKind::Input, "bodyTemplate is not valid JSON");
    }
    // Serialising the query as a JSON string escapes it; the outer quotes are then cut off because
    // the template supplies its own. A quote in the query becomes \" and cannot end the
    // surrounding string.
    const std::string quoted = common::json::dump(json(std::string(query)));
    auto body = replace_all(body_template, kPlaceholder,
                            std::string_view(quoted).substr(1, quoted.size() - 2));
    if (!parses(body))
        return fail(ErrorKind::Input, "bodyTemplate did not produce valid JSON after substitution");
    return body;
}

Status check_pointer(std::string_view pointer) {
    // The empty pointer is valid and selects the whole document.
    if (pointer.empty()) return {};
    if (pointer.front() != '/') {
        return fail(ErrorKind::Input,
                    "extractPointer '" + std::string(pointer) +
                        "' is not a valid RFC 6901 pointer (must start with '/')");
    }
    for (std::size_t i = 0; i < pointer.size(); ++i) {
        // The length test comes first, so a '~' at the very end is reported without reading past
        // the pointer.
        if (pointer[i] == '~' &&
            (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1'))) {
            return fail(
                ErrorKind::Input,
                "extractPointer '" + std::string(pointer) +
                    "' is not a valid RFC 6901 pointer ('~' is legal only as '~0' or '~1')");
        }
    }
    return {};
}

// Returns a pointer into `value`, which the caller must keep alive. On failure the error is the
// path up to and including the token that failed: "/a/x" for "/a/x/b" when x is missing.
std::expected<const json*, std::string> resolve_pointer(const json& value,
                                                        std::string_view pointer) {
    const json* current = &value;
    if (pointer.empty()) return current;
    std::string walked;
    std::string_view rest = pointer.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto raw = rest.substr(0, slash);
        walked += '/';
        walked += raw;
        // "~1" must be decoded before "~0". "~01" stands for the key "~1"; the reverse order would
        // first make "~1" and then "/".
        const std::string token = replace_all(replace_all(raw, "~1", "/"), "~0", "~");
        if (current->is_array()) {
            const auto index = array_index(token);
            if (!index || *index >= current->size()) return std::unexpected(walked);
            current = &(*current)[*index];
        } else if (current->is_object()) {
            const auto found = current->find(token);
            if (found == current->end()) return std::unexpected(walked);
            current = &*found;
        } else {
            return std::unexpected(walked);
        }
        // Tested after the step, so the last token is resolved too, and "/" looks up the member
        // with the empty name.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return current;
}

// The environment wins over the primary source, which wins over the secondary. The name is trimmed
// first, and a variable that is set but empty counts as absent.
Result<std::string> lookup_credential(const CredentialSources& sources, std::string_view name) {
    const auto trimmed = text::trim(name);
    if (trimmed.empty()) return fail(ErrorKind::Input, "credential name is empty");
    const std::string variable = credential_variable(trimmed);
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0')
        return std::string(value);
    if (auto secret = ask(sources.primary, trimmed)) return std::move(*secret);
    if (auto secret = ask(sources.secondary, trimmed)) return std::move(*secret);
    return fail(ErrorKind::NotFound, "credential '" + std::string(trimmed) + "' not found");
}

std::string base64(std::string_view bytes) { return text::base64_encode(bytes); }

std::vector<std::string> header_display(const std::vector<HeaderLine>& headers) {
    std::vector<std::string> lines;
    lines.reserve(headers.size());
    for (const auto& header : headers) lines.push_back(header.name + ": " + header.value);
    return lines;
}

bool has_control_chars(std::string_view input) {
    // The explicit length keeps the NUL in the search set; a view built from the literal alone
    // would stop in front of it.
    return input.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace brelk::flow::web
