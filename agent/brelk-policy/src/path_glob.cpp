#include "brelk/policy/path_glob.hpp"

#include <filesystem>
#include <system_error>

#include "brelk/contracts/text.hpp"

namespace brelk::policy::path_glob {
namespace text = contracts::text;

namespace {

// The process's current directory as UTF-8 text, when it can be read.
std::optional<std::string> current_dir() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    std::string s = p.native();
    std::size_t pos = 0;
    while (pos < s.size())
        if (text::decode_next(s, pos) == 0xFFFD) return std::nullopt;
    return s;
}

bool contains_wildcard(std::string_view s) noexcept {
    return s.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> normalize_path(std::string_view input) {
    if (input.empty() || input.find('\0') != std::string_view::npos) return std::nullopt;
    std::string joined;
    std::string_view rest;
    if (input.front() == '/') {
        rest = input.substr(1);
    } else {
        const auto cwd = current_dir();
        if (!cwd || cwd->empty() || cwd->front() != '/') return std::nullopt;
        joined = join_relative(*cwd, input);
        rest = std::string_view(joined).substr(1);
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const auto piece = rest.substr(start, end - start);
        if (piece.empty() || piece == ".") {
        } else if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    std::string out = "/";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '/';
        out += pieces[i];
    }
    return out;
}

std::optional<std::size_t> root_length(std::string_view t) noexcept {
    if (!t.empty() && t.front() == '/') return 1;
    return std::nullopt;
}

std::string trim_trailing_separators(std::string_view t) {
    if (t.empty()) return {};
    const std::size_t root = root_length(t).value_or(0);
    std::size_t end = t.size();
    while (end > root && t[end - 1] == '/') --end;
    return std::string(t.substr(0, end));
}

bool is_absolute(std::string_view t) noexcept { return !t.empty() && t.front() == '/'; }

std::string join_relative(std::string_view base, std::string_view relative) {
    if (relative.empty()) return std::string(base);
    if (base.empty() || relative.front() == '/') return std::string(relative);
    std::string out(base);
    if (out.back() != '/') out += '/';
    out += relative;
    return out;
}

std::string join_below(std::string_view base, std::string_view rest) {
    // `~//.ssh` is `~/.ssh`: the rest never makes the path absolute on its own.
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return join_relative(base, rest);
}

std::string replace_variable_prefix(std::string_view t, std::string_view variable,
                                    std::string_view value, bool ignore_case) {
    const bool starts =
        ignore_case ? text::ascii_istarts_with(t, variable) : t.starts_with(variable);
    if (!starts) return std::string(t);
    if (t.size() == variable.size()) return std::string(value);
    if (t[variable.size()] == '/') return join_below(value, t.substr(variable.size() + 1));
    return std::string(t);
}

namespace {

std::optional<std::string_view> value_of(const std::optional<std::string>& normalized,
                                         const std::optional<std::string>& given) {
    if (normalized) return std::string_view(*normalized);
    if (given) return std::string_view(*given);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> expand_path_variables(std::string_view t, const PolicyPathContext& ctx) {
    if (t.empty()) return std::string();
    const auto home = value_of(ctx.normalized_home, ctx.home);
    if (t == "~") {
        if (!home) return std::nullopt;
        return std::string(*home);
    }
    if (t.starts_with("~/")) {
        if (!home || home->empty()) return std::nullopt;
        return join_below(*home, t.substr(2));
    }
    if (t.find_first_of("$%") == std::string_view::npos) return std::string(t);

    struct Group {
        std::optional<std::string_view> value;
        std::initializer_list<std::string_view> exact;
        std::initializer_list<std::string_view> folded;
    };
    const Group groups[] = {
        {home, {"$HOME", "${HOME}"}, {"$env:USERPROFILE", "$env:HOME", "%USERPROFILE%"}},
        {value_of(ctx.normalized_scratch, ctx.scratch),
         {"$BRELK_SCRATCH", "${BRELK_SCRATCH}"},
         {"$env:BRELK_SCRATCH", "%BRELK_SCRATCH%"}},
        {value_of(ctx.normalized_temp, ctx.temp),
         {"$TMPDIR", "${TMPDIR}"},
         {"$env:TEMP", "$env:TMP", "%TEMP%"}},
    };
    std::string out(t);
    for (const auto& g : groups) {
        if (!g.value || g.value->empty()) continue;
        for (const auto name : g.exact) out = replace_variable_prefix(out, name, *g.value, false);
        for (const auto name : g.folded) out = replace_variable_prefix(out, name, *g.value, true);
    }
    return out;
}

std::optional<std::string> resolve_literal_path(std::string_view raw,
                                                const PolicyPathContext& ctx) {
    const auto trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    const auto expanded = expand_path_variables(trimmed, ctx);
    if (!expanded || expanded->empty()) return std::nullopt;
    const std::string_view t = *expanded;
    if (t.find("://") != std::string_view::npos || t.find('\0') != std::string_view::npos ||
        contains_wildcard(t))
        return std::nullopt;
    const auto normalized =
        is_absolute(t) ? normalize_path(t) : normalize_path(join_relative(ctx.workspace_root, t));
    if (!normalized) return std::nullopt;
    return trim_trailing_separators(*normalized);
}

std::optional<std::string> resolve_wildcard_prefix(std::string_view raw,
                                                   const PolicyPathContext& ctx) {
    const auto trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    const auto expanded = expand_path_variables(trimmed, ctx);
    if (!expanded || expanded->empty()) return std::nullopt;
    const std::string_view t = *expanded;
    if (t.find("://") != std::string_view::npos || t.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto wild = t.find_first_of("*?");
    if (wild == std::string_view::npos) return std::nullopt;
    const auto slash = t.rfind('/', wild);
    std::string prefix;
    if (slash == std::string_view::npos) {
        prefix = ctx.workspace_root;  // a wildcard in the first segment of a relative text
    } else if (slash == 0) {
        prefix = "/";
    } else {
        prefix = std::string(t.substr(0, slash));
        if (!is_absolute(prefix)) prefix = join_relative(ctx.workspace_root, prefix);
    }
    const auto normalized = normalize_path(prefix);
    if (!normalized) return std::nullopt;
    return trim_trailing_separators(*normalized);
}

bool has_glob(std::string_view t) noexcept {
    if (contains_wildcard(t)) return true;
    const auto open = t.find('[');
    return open != std::string_view::npos && t.find(']', open + 1) != std::string_view::npos;
}

std::optional<std::string> resolve_glob_path(std::string_view raw, const PolicyPathContext& ctx) {
    const auto trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    const auto expanded = expand_path_variables(trimmed, ctx);
    if (!expanded || expanded->empty()) return std::nullopt;
    std::string t;
    t.reserve(expanded->size());
    // A bracket expression matches one character; `?` stands for it.
    for (std::size_t i = 0; i < expanded->size(); ++i) {
        const char c = (*expanded)[i];
        const auto close = c == '[' ? expanded->find(']', i + 2) : std::string::npos;
        if (close != std::string::npos && expanded->find('/', i) > close) {
            t += '?';
            i = close;
        } else {
            t += c;
        }
    }
    if (t.find("://") != std::string::npos || t.find('\0') != std::string::npos)
        return std::nullopt;
    const auto normalized =
        is_absolute(t) ? normalize_path(t) : normalize_path(join_relative(ctx.workspace_root, t));
    if (!normalized) return std::nullopt;
    return trim_trailing_separators(*normalized);
}

bool is_null_device(std::string_view raw) noexcept {
    const auto t = text::trim(raw);
    return text::ascii_iequals(t, "nul") || text::ascii_iequals(t, "$null") || t == "/dev/null" ||
           t == "/dev/zero" || t == "/dev/tty";
}

std::optional<std::string> normalize_optional_dir(const std::optional<std::string>& dir) {
    if (!dir || text::is_blank(*dir)) return std::nullopt;
    const auto n = normalize_path(*dir);
    if (!n) return std::nullopt;
    return trim_trailing_separators(*n);
}

std::string with_trailing_separator(std::string_view dir) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

PolicyPathContext PolicyPathContext::make(std::string_view working_dir,
                                          const std::optional<std::string>& home,
                                          const std::optional<std::string>& scratch,
                                          const std::optional<std::string>& temp) {
    PolicyPathContext c;
    c.workspace_root =
        normalize_optional_dir(std::string(working_dir)).value_or(std::string(working_dir));
    c.workspace_prefix = with_trailing_separator(c.workspace_root);
    c.home = home;
    c.scratch = scratch;
    c.temp = temp;
    c.normalized_home = normalize_optional_dir(home);
    c.normalized_scratch = normalize_optional_dir(scratch);
    c.normalized_temp = normalize_optional_dir(temp);
    c.slash_home = c.normalized_home;
    if (c.normalized_scratch) c.scratch_prefix = with_trailing_separator(*c.normalized_scratch);
    if (c.normalized_temp) c.temp_prefix = with_trailing_separator(*c.normalized_temp);
    return c;
}

// --- glob matching ---

std::optional<std::string> to_slash_pattern(std::string_view pattern,
                                            const PolicyPathContext& ctx) {
    const auto t = text::trim(pattern);
    auto slashes = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out)
            if (c == '\\') c = '/';
        return out;
    };
    if (t.empty()) return std::string();
    if (t == "~") return ctx.slash_home;
    if (t.starts_with("~/") || t.starts_with("~\\")) {
        if (!ctx.slash_home) return std::nullopt;
        return join_below(*ctx.slash_home, slashes(t.substr(2)));
    }
    return slashes(t);
}

std::vector<std::string> split_segments(std::string_view t) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < t.size()) {
        auto end = t.find('/', start);
        if (end == std::string_view::npos) end = t.size();
        if (end > start) out.emplace_back(t.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

PathPattern compile_pattern(std::string_view slash_pattern) {
    return PathPattern{split_segments(slash_pattern),
                       !slash_pattern.empty() && slash_pattern.front() == '/', true};
}

bool chars_equal_ignore_case(char32_t a, char32_t b, bool ignore_case) noexcept {
    if (a == b) return true;
    if (!ignore_case) return false;
    if (a < 0x80 && b < 0x80) {
        auto lo = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        return lo(a) == lo(b);
    }
    return text::full_upper(a) == text::full_upper(b);
}

namespace {

// Single-star glob with one backtrack point; `*` in the text facing `*` in the
// pattern is taken as a literal match first.
template <class Seq, class Eq>
bool glob_match(const Seq& t, const Seq& p, Eq eq) {
    std::size_t ti = 0, pi = 0, star = Seq::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || eq(p[pi], t[ti]))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi;
            mark = ti;
            ++pi;
        } else if (star != Seq::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::u32string decode_all(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(text::decode_next(s, pos));
    return out;
}

}  // namespace

bool match_segment(std::string_view t, std::string_view p, bool ignore_case) {
    if (text::is_ascii(t) && text::is_ascii(p)) {
        if (ignore_case)
            return glob_match(
                t, p, [](char a, char b) { return text::ascii_lower(a) == text::ascii_lower(b); });
        return glob_match(t, p, [](char a, char b) { return a == b; });
    }
    const auto tu = decode_all(t);
    const auto pu = decode_all(p);
    return glob_match(tu, pu, [ignore_case](char32_t a, char32_t b) {
        return chars_equal_ignore_case(a, b, ignore_case);
    });
}

bool match_segments(const std::vector<std::string>& path, const std::vector<std::string>& pat,
                    bool ignore_case) {
    constexpr auto none = static_cast<std::size_t>(-1);
    std::size_t ti = 0, pi = 0, star = none, mark = 0;
    while (ti < path.size()) {
        if (pi < pat.size()) {
            if (pat[pi] == "**") {
                while (pi + 1 < pat.size() && pat[pi + 1] == "**") ++pi;
                star = pi;
                mark = ti;
                ++pi;
                continue;
            }
            if (match_segment(path[ti], pat[pi], ignore_case)) {
                ++pi;
                ++ti;
                continue;
            }
        }
        if (star == none) return false;
        pi = star + 1;
        ti = ++mark;
    }
    while (pi < pat.size() && pat[pi] == "**") ++pi;
    return pi == pat.size();
}

namespace {

// Whether one sequence can be consumed by both patterns at once: a search over pairs of
// positions, where a wildcard on either side may take any run of the other's items.
template <class IsStarA, class IsStarB, class Matches>
bool patterns_overlap(std::size_t n, std::size_t m, IsStarA star_a, IsStarB star_b,
                      Matches matches) {
    std::vector<char> seen((n + 1) * (m + 1), 0);
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, 0}};
    auto push = [&](std::size_t i, std::size_t j) {
        if (i > n || j > m || seen[i * (m + 1) + j]) return;
        seen[i * (m + 1) + j] = 1;
        todo.emplace_back(i, j);
    };
    seen[0] = 1;
    while (!todo.empty()) {
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (i == n && j == m) return true;
        const bool a_star = i < n && star_a(i);
        const bool b_star = j < m && star_b(j);
        if (a_star) {
            push(i + 1, j);
            if (j < m) push(i, j + 1);
        }
        if (b_star) {
            push(i, j + 1);
            if (i < n) push(i + 1, j);
        }
        if (i < n && j < m && !a_star && !b_star && matches(i, j)) push(i + 1, j + 1);
    }
    return false;
}

// Whether one string matches both single-segment globs (`*` and `?`).
template <class Seq, class Eq>
bool segment_globs_overlap(const Seq& a, const Seq& b, Eq eq) {
    return patterns_overlap(
        a.size(), b.size(), [&](std::size_t i) { return a[i] == '*'; },
        [&](std::size_t j) { return b[j] == '*'; },
        [&](std::size_t i, std::size_t j) { return a[i] == '?' || b[j] == '?' || eq(a[i], b[j]); });
}

bool segments_overlap(std::string_view a, std::string_view b) {
    // The shell's `*` and `?` do not match a leading dot.
    if (!a.empty() && (a[0] == '*' || a[0] == '?') && b.starts_with('.')) return false;
    if (text::is_ascii(a) && text::is_ascii(b))
        return segment_globs_overlap(
            a, b, [](char x, char y) { return text::ascii_lower(x) == text::ascii_lower(y); });
    return segment_globs_overlap(decode_all(a), decode_all(b), [](char32_t x, char32_t y) {
        return chars_equal_ignore_case(x, y, true);
    });
}

}  // namespace

bool globs_overlap(const std::vector<std::string>& target,
                   const std::vector<std::string>& pattern) {
    // `**` spans any number of segments on either side.
    return patterns_overlap(
        target.size(), pattern.size(), [&](std::size_t i) { return target[i] == "**"; },
        [&](std::size_t j) { return pattern[j] == "**"; },
        [&](std::size_t i, std::size_t j) { return segments_overlap(target[i], pattern[j]); });
}

bool candidate_matches(const PathCandidate& c, const PathPattern& p) {
    for (const auto* v : {&c.absolute, &c.relative, &c.as_written}) {
        if (!*v) continue;
        if (p.rooted && !(*v)->text.starts_with('/')) continue;
        if (c.glob ? globs_overlap((*v)->segments, p.segments)
                   : match_segments((*v)->segments, p.segments, p.ignore_case))
            return true;
    }
    return false;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (text::is_ascii(a) && text::is_ascii(b)) return text::ascii_iequals(a, b);
    std::size_t ia = 0, ib = 0;
    while (ia < a.size() && ib < b.size())
        if (!chars_equal_ignore_case(text::decode_next(a, ia), text::decode_next(b, ib), true))
            return false;
    return ia == a.size() && ib == b.size();
}

std::optional<std::string_view> strip_prefix_ignore_case(std::string_view t,
                                                         std::string_view prefix) {
    if (text::is_ascii(t) && text::is_ascii(prefix)) {
        if (!text::ascii_istarts_with(t, prefix)) return std::nullopt;
        return t.substr(prefix.size());
    }
    std::size_t it = 0, ip = 0;
    while (ip < prefix.size()) {
        if (it >= t.size()) return std::nullopt;
        if (!chars_equal_ignore_case(text::decode_next(t, it), text::decode_next(prefix, ip), true))
            return std::nullopt;
    }
    return t.substr(it);
}

bool is_within(std::string_view path, std::string_view root, std::string_view root_prefix) {
    return path == root || path.starts_with(root_prefix);
}

bool is_within_session_roots(std::string_view path, const PolicyPathContext& ctx) {
    // A blank workspace root names no folder; it must not turn `/` into a prefix of everything.
    if (!ctx.workspace_root.empty() && is_within(path, ctx.workspace_root, ctx.workspace_prefix))
        return true;
    if (ctx.normalized_scratch && ctx.scratch_prefix &&
        is_within(path, *ctx.normalized_scratch, *ctx.scratch_prefix))
        return true;
    if (ctx.normalized_temp && ctx.temp_prefix &&
        is_within(path, *ctx.normalized_temp, *ctx.temp_prefix))
        return true;
    return false;
}

}  // namespace brelk::policy::path_glob
