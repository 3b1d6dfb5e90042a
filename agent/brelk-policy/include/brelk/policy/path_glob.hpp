#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lexical path handling and case-insensitive glob matching for the command
// policy. Paths are POSIX: `/` is the separator and absolute means a leading `/`.
// Path identity (inside the workspace or not) is case-sensitive; glob matching
// ignores case.
namespace brelk::policy::path_glob {

// The session's folders against which command paths are resolved.
struct PolicyPathContext {
    std::string workspace_root;    // canonical, or as given when it could not be normalised
    std::string workspace_prefix;  // workspace root with one trailing `/`
    std::optional<std::string> home;
    std::optional<std::string> scratch;
    std::optional<std::string> temp;
    std::optional<std::string> normalized_home;
    std::optional<std::string> normalized_scratch;
    std::optional<std::string> normalized_temp;
    std::optional<std::string> slash_home;  // normalised home, used by pattern compilation
    std::optional<std::string> scratch_prefix;
    std::optional<std::string> temp_prefix;

    // Builds the context from the session's folders (each normalised lexically).
    static PolicyPathContext make(std::string_view working_dir,
                                  const std::optional<std::string>& home,
                                  const std::optional<std::string>& scratch,
                                  const std::optional<std::string>& temp);
};

// --- normalisation and variables ---

// Canonical absolute form: `.`, `..` and repeated `/` resolved lexically; a
// relative text is taken against the process's current directory. None for an
// empty text or one with a NUL byte.
std::optional<std::string> normalize_path(std::string_view text);
// 1 for a text with a leading `/`, none for a relative text.
std::optional<std::size_t> root_length(std::string_view text) noexcept;
std::string trim_trailing_separators(std::string_view text);
bool is_absolute(std::string_view text) noexcept;
std::string join_relative(std::string_view base, std::string_view relative);
std::string replace_variable_prefix(std::string_view text, std::string_view variable,
                                    std::string_view value, bool ignore_case);
// `~`, `~/...`, `$HOME`, `${HOME}`, `$BRELK_SCRATCH`, `$TMPDIR` and the
// PowerShell and cmd forms, at the start of the text only.
std::optional<std::string> expand_path_variables(std::string_view text,
                                                 const PolicyPathContext& context);
// One path argument of a command: expanded, made absolute against the workspace
// and normalised; none for URLs, wildcards and unusable texts.
std::optional<std::string> resolve_literal_path(std::string_view text,
                                                const PolicyPathContext& context);
// The folder that a wildcard target can reach: the target cut before its first
// segment holding `*` or `?`, resolved like a literal path. None when the text
// has no wildcard or does not resolve.
std::optional<std::string> resolve_wildcard_prefix(std::string_view text,
                                                   const PolicyPathContext& context);
bool is_null_device(std::string_view text) noexcept;
// `*`, `?` or a `[...]` bracket: the text names whatever the shell finds.
bool has_glob(std::string_view text) noexcept;
// A wildcard target made absolute and normalised like a literal path, its
// wildcards kept and each bracket expression turned into `?`.
std::optional<std::string> resolve_glob_path(std::string_view text,
                                             const PolicyPathContext& context);
// `~/.ssh` below `base` for the rest `.ssh`; leading `/` of the rest are dropped.
std::string join_below(std::string_view base, std::string_view rest);

std::optional<std::string> normalize_optional_dir(const std::optional<std::string>& dir);
// The text with exactly one trailing `/` added when it does not end with one.
std::string with_trailing_separator(std::string_view dir);

// --- glob matching ---

struct PathPattern {
    std::vector<std::string> segments;
    bool rooted = false;
    bool ignore_case = true;
};

struct PathVariant {
    std::string text;  // slash form
    std::vector<std::string> segments;
};

// Up to three forms of one target, in order: absolute, workspace-relative, as written.
struct PathCandidate {
    std::optional<PathVariant> absolute;
    std::optional<PathVariant> relative;
    std::optional<PathVariant> as_written;
    bool glob = false;  // the variants hold wildcards: a rule matches when some path fits both
};

std::optional<std::string> to_slash_pattern(std::string_view pattern,
                                            const PolicyPathContext& context);
std::vector<std::string> split_segments(std::string_view text);
PathPattern compile_pattern(std::string_view slash_pattern);
bool match_segment(std::string_view text, std::string_view pattern, bool ignore_case);
bool match_segments(const std::vector<std::string>& path, const std::vector<std::string>& pattern,
                    bool ignore_case);
bool candidate_matches(const PathCandidate& candidate, const PathPattern& pattern);
// Some path matches both the target glob and the pattern (segments; `**` on
// either side spans segments; case ignored).
bool globs_overlap(const std::vector<std::string>& target, const std::vector<std::string>& pattern);
bool chars_equal_ignore_case(char32_t a, char32_t b, bool ignore_case) noexcept;
bool equals_ignore_case(std::string_view a, std::string_view b);
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view text,
                                                         std::string_view prefix);

// Inside the workspace, the scratch folder or the temp folder (case-sensitive).
bool is_within_session_roots(std::string_view path, const PolicyPathContext& context);
// The path equals `root` or lies below it (case-sensitive).
bool is_within(std::string_view path, std::string_view root, std::string_view root_prefix);

}  // namespace brelk::policy::path_glob
