/*
 * Turns a glob pattern into tokens and tests paths against them without backtracking. Pattern and
 * path are both read through Characters, so slash direction, ASCII case and leading slashes make
 * no difference. Matching keeps the set of token positions reachable so far and advances all of
 * them by one path character at a time. The work therefore grows with path length times token
 * count, even for patterns with many stars.
 */
#include "routines/routine_globs.hpp"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <type_traits>

#include "brelk/common/text.hpp"

namespace brelk::host::routines {

namespace {

using Kind = GlobToken::Kind;

// Walks the normalised characters of a pattern or a path: "\" is "/", ASCII
// letters are lower case, "/" at the very start is dropped. An ill-formed byte is
// a character of its own.
class Characters {
  public:
    // Drops a whole series of leading separators, so "//src" and "src" read alike.
    explicit Characters(std::string_view text) : text_(text) {
        while (pos_ < text_.size() && (text_[pos_] == '/' || text_[pos_] == '\\')) ++pos_;
    }

    bool done() const { return pos_ >= text_.size(); }

    // The next character, normalised.
    std::string_view next() {
        // At least one byte is taken, or an ill-formed byte of length 0 would keep the walk in
        // place forever.
        const std::size_t length =
            std::max<std::size_t>(common::text::utf8_sequence_length(text_, pos_), 1);
        const std::string_view raw = text_.substr(pos_, length);
        pos_ += length;
        if (raw.size() != 1) return raw;
        char c = raw[0];
        if (c == '\\') c = '/';
        c = common::text::ascii_lower(c);
        // The returned view points at this member, so a one-byte character is valid just until the
        // next call; compile_glob copies each into a string for that reason.
        one_ = c;
        return {&one_, 1};
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    char one_ = 0;
};

// Positions 0..tokens: a fixed bit set for short patterns, a vector otherwise.
template <class Set>
class PositionSet {
  public:
    // Position k means that the first k tokens are matched, so n tokens need n + 1 positions.
    explicit PositionSet(std::size_t size) : bits_(make(size)) {}
    bool test(std::size_t i) const { return bits_[i]; }
    void set(std::size_t i) { bits_[i] = true; }
    void clear() {
        if constexpr (kFixed) {
            bits_.reset();
        } else {
            std::fill(bits_.begin(), bits_.end(), 0);
        }
    }
    bool any() const {
        if constexpr (kFixed) {
            return bits_.any();
        } else {
            return std::find(bits_.begin(), bits_.end(), 1) != bits_.end();
        }
    }

  private:
    static constexpr bool kFixed = !std::is_same_v<Set, std::vector<char>>;
    static Set make(std::size_t size) {
        if constexpr (kFixed) {
            return Set{};
        } else {
            return Set(size, 0);
        }
    }
    Set bits_;
};

// An active position before a run, a deep run or a deep-folder marker also
// activates what follows it.
template <class Set>
void close(const std::vector<GlobToken>& tokens, PositionSet<Set>& positions) {
    // One ascending pass is enough, because a position activates just higher ones, which the loop
    // still reaches. Thus several stars in a row are all passed.
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (!positions.test(k)) continue;
        switch (tokens[k].kind) {
            case Kind::run:
            case Kind::deep_run:
                positions.set(k + 1);
                break;
            case Kind::deep_folder_marker:
                positions.set(k + 1);
                positions.set(k + 2);
                break;
            default:
                break;
        }
    }
}

template <class Set>
bool simulate(const std::vector<GlobToken>& tokens, std::string_view path) {
    const std::size_t size = tokens.size() + 1;
    PositionSet<Set> current(size);
    PositionSet<Set> next(size);
    current.set(0);
    // Needed before the first character, so that a leading star can match nothing and an empty
    // path can match "*".
    close(tokens, current);
    Characters characters(path);
    while (!characters.done()) {
        const std::string_view c = characters.next();
        const bool slash = c == "/";
        next.clear();
        for (std::size_t k = 0; k < tokens.size(); ++k) {
            if (!current.test(k)) continue;
            const GlobToken& token = tokens[k];
            switch (token.kind) {
                case Kind::literal:
                    if (token.character == c) next.set(k + 1);
                    break;
                case Kind::one:
                    if (!slash) next.set(k + 1);
                    break;
                case Kind::run:
                    // Stays on the same token to take more characters. Going past it is left to
                    // close; a slash ends the run.
                    if (!slash) next.set(k);
                    break;
                case Kind::deep_run:
                    next.set(k);
                    break;
                case Kind::deep_folder_marker:
                    // The marker takes no character itself; close has already moved on from it.
                    break;
                case Kind::deep_folder_body:
                    next.set(k);
                    // The body swallows characters including slashes, but it can be left just
                    // after a slash, so what follows starts at a folder boundary.
                    if (slash) next.set(k + 1);
                    break;
            }
        }
        if (!next.any()) return false;
        close(tokens, next);
        std::swap(current, next);
    }
    // The last position must be active at the end of the path, so the pattern has to cover the
    // whole path and not a part of it.
    return current.test(tokens.size());
}

}  // namespace

CompiledGlob compile_glob(std::string_view pattern) {
    CompiledGlob glob;
    const std::string_view trimmed = common::text::trim(pattern);
    // A blank pattern matches each path, unlike a token list that is empty, which would match just
    // an empty path.
    if (trimmed.empty()) {
        glob.match_all = true;
        return glob;
    }
    std::vector<std::string> characters;
    for (Characters walk(trimmed); !walk.done();) characters.emplace_back(walk.next());
    for (std::size_t i = 0; i < characters.size();) {
        const std::string& c = characters[i];
        if (c == "*" && i + 1 < characters.size() && characters[i + 1] == "*") {
            if (i + 2 < characters.size() && characters[i + 2] == "/") {
                glob.tokens.push_back({Kind::deep_folder_marker, {}});
                glob.tokens.push_back({Kind::deep_folder_body, {}});
                i += 3;
            } else {
                glob.tokens.push_back({Kind::deep_run, {}});
                i += 2;
            }
        } else if (c == "*") {
            glob.tokens.push_back({Kind::run, {}});
            ++i;
        } else if (c == "?") {
            glob.tokens.push_back({Kind::one, {}});
            ++i;
        } else {
            glob.tokens.push_back({Kind::literal, c});
            ++i;
        }
    }
    return glob;
}

bool glob_matches(const CompiledGlob& glob, std::string_view path) {
    if (glob.match_all) return true;
    // 127 tokens use positions 0 to 127 and just fit the bit set; 128 tokens need one more and
    // take the vector.
    if (glob.tokens.size() < 128) return simulate<std::bitset<128>>(glob.tokens, path);
    return simulate<std::vector<char>>(glob.tokens, path);
}

}  // namespace brelk::host::routines
