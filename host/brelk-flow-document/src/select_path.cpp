/*
 * Walks a JSON document along a selector such as $.items[2]['a.b'] and returns a pointer to the
 * value it reaches. select_path parses one step at a time and applies it at once through member or
 * element, so the first malformed or unmatched step ends the walk. Nothing is copied: the pointer
 * refers into document and must not outlive it. Errors are sentence fragments without a subject,
 * left for the caller to complete.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "brelk/flow_engine/templates.hpp"

namespace brelk::flow::templates {
namespace {

using nlohmann::json;
using Selected = std::expected<const json*, std::string>;

// A value that is not an object gives the same error as a missing key.
Selected member(const json* current, const std::string& name) {
    if (current->is_object()) {
        if (const auto found = current->find(name); found != current->end()) return &*found;
    }
    return std::unexpected("did not match property '" + name + "'");
}

Selected element(const json* current, std::uint64_t index) {
    if (current->is_array() && index < current->size())
        return &(*current)[static_cast<std::size_t>(index)];
    return std::unexpected("did not match array index " + std::to_string(index));
}

}  // namespace

Selected select_path(const json& document, std::string_view selector) {
    if (!selector.starts_with('$')) return std::unexpected("is invalid (it must start with '$')");
    const json* current = &document;
    // Starts past the '$'. For "$" alone the loop does not run and the document itself is
    // returned.
    std::size_t at = 1;
    const auto invalid_at = [](std::size_t position) {
        return std::unexpected("is invalid at character " + std::to_string(position));
    };
    while (at < selector.size()) {
        Selected next;
        if (selector[at] == '.') {
            const std::size_t start = at + 1;
            // The name runs to the next '.' or '[' or to the end. An empty one is refused: "$."
            // fails at character 2, counted from 0.
            const std::size_t end = std::min(selector.find_first_of(".[", start), selector.size());
            if (end == start) return invalid_at(start);
            next = member(current, std::string(selector.substr(start, end - start)));
            at = end;
        } else if (selector[at] == '[') {
            if (at + 1 >= selector.size())
                return std::unexpected("has an unterminated bracket selector");
            const char quote = selector[at + 1];
            if (quote == '\'' || quote == '"') {
                std::string name;
                std::size_t i = at + 2;
                for (; i < selector.size() && selector[i] != quote; ++i) {
                    // A backslash makes the next character literal, so ['it\'s'] names it's, and
                    // \n is just the letter n.
                    if (selector[i] == '\\' && i + 1 < selector.size()) ++i;
                    name += selector[i];
                }
                // i is at the closing quote or at the end, so testing i + 1 catches a missing
                // quote as well as a missing ']'. An empty quoted name is accepted.
                if (i + 1 >= selector.size() || selector[i + 1] != ']') {
                    return std::unexpected("has an invalid quoted property selector");
                }
                next = member(current, name);
                at = i + 2;
            } else {
                std::size_t i = at + 1;
                std::uint64_t index = 0;
                bool fits = true;
                for (; i < selector.size() && selector[i] >= '0' && selector[i] <= '9'; ++i) {
                    const auto digit = static_cast<std::uint64_t>(selector[i] - '0');
                    // Checked before multiplying: 18446744073709551615 still fits, but one more
                    // does not. The loop runs on after that, as unsigned wraparound is well
                    // defined and fits stays false.
                    if (index > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                        fits = false;
                    index = index * 10 + digit;
                }
                // i == at + 1 means no digit was read, which rejects [], [-1] and [*].
                if (i == at + 1 || i >= selector.size() || selector[i] != ']' || !fits) {
                    return std::unexpected("has an invalid array index selector");
                }
                next = element(current, index);
                at = i + 1;
            }
        } else {
            return invalid_at(at);
        }
        if (!next) return next;
        current = *next;
    }
    return current;
}

}  // namespace brelk::flow::templates
