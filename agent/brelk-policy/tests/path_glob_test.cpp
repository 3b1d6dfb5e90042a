#include "brelk/policy/path_glob.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::policy::path_glob {
namespace {

using Opt = std::optional<std::string>;

PolicyPathContext ctx(const char* ws = "/ws", Opt home = "/home/me", Opt scratch = "/scratch/s1",
                      Opt temp = "/tmp") {
    return PolicyPathContext::make(ws, home, scratch, temp);
}

// Runs a body with the process's current directory set to a real temp folder.
class CwdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::create_directories(dir_ / "work");
        std::filesystem::current_path(dir_ / "work");
    }
    void TearDown() override { std::filesystem::current_path(old_); }
    test_support::TempDir tmp_{"brelk-path-glob-cwd"};
    const std::filesystem::path dir_ = tmp_.path();
    std::filesystem::path old_;
};

TEST_F(CwdTest, NormalizePath) {
    const std::string cwd = (dir_ / "work").string();
    const std::vector<std::pair<std::string, Opt>> cases{
        {"/Users/me/./src/../x.txt", "/Users/me/x.txt"},
        {"/a//b/", "/a/b"},
        {"//a///b", "/a/b"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/", "/"},
        {"/A/b/../B", "/A/B"},
        {"src/a.rs", cwd + "/src/a.rs"},
        {"./x/../y", cwd + "/y"},
        {"..", dir_.string()},
        {"a\\b", cwd + "/a\\b"},
        {"", std::nullopt},
        {std::string("/a\0b", 4), std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(PathGlob, RootTrimJoinAbsolute) {
    EXPECT_EQ(root_length("/x"), 1u);
    EXPECT_EQ(root_length("x"), std::nullopt);
    EXPECT_EQ(trim_trailing_separators("/"), "/");
    EXPECT_EQ(trim_trailing_separators("///"), "/");
    EXPECT_EQ(trim_trailing_separators("/a/"), "/a");
    EXPECT_EQ(trim_trailing_separators("abc//"), "abc");
    EXPECT_EQ(trim_trailing_separators(""), "");
    EXPECT_TRUE(is_absolute("/etc"));
    EXPECT_FALSE(is_absolute("etc"));
    EXPECT_FALSE(is_absolute("C:\\x"));
    EXPECT_FALSE(is_absolute(""));
    EXPECT_EQ(join_relative("/w/", "x"), "/w/x");
    EXPECT_EQ(join_relative("/w", "x"), "/w/x");
    EXPECT_EQ(join_relative("/w", "/y"), "/y");
    EXPECT_EQ(join_relative("/w", ""), "/w");
    EXPECT_EQ(join_relative("", "x"), "x");
    EXPECT_EQ(with_trailing_separator("/w"), "/w/");
    EXPECT_EQ(with_trailing_separator("/"), "/");
    EXPECT_EQ(normalize_optional_dir(std::string(" ")), std::nullopt);
    EXPECT_EQ(normalize_optional_dir(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_optional_dir(std::string("/a/b/")), "/a/b");
}

TEST(PathGlob, ReplaceVariablePrefix) {
    EXPECT_EQ(replace_variable_prefix("$HOME", "$HOME", "/h", false), "/h");
    EXPECT_EQ(replace_variable_prefix("$HOME/x", "$HOME", "/h", false), "/h/x");
    EXPECT_EQ(replace_variable_prefix("$HOMEDIR", "$HOME", "/h", false), "$HOMEDIR");
    EXPECT_EQ(replace_variable_prefix("$home/x", "$HOME", "/h", false), "$home/x");
    EXPECT_EQ(replace_variable_prefix("%userprofile%/x", "%USERPROFILE%", "/h", true), "/h/x");
    EXPECT_EQ(replace_variable_prefix("x/$HOME", "$HOME", "/h", false), "x/$HOME");
}

TEST(PathGlob, ExpandPathVariables) {
    const auto c = ctx();
    const std::vector<std::pair<std::string, Opt>> cases{
        {"", ""},
        {"~", "/home/me"},
        {"~/.ssh/id", "/home/me/.ssh/id"},
        {"$HOME", "/home/me"},
        {"${HOME}/x", "/home/me/x"},
        {"$env:userprofile/x", "/home/me/x"},
        {"%userprofile%", "/home/me"},
        {"$home", "$home"},
        {"x/$HOME", "x/$HOME"},
        {"$BRELK_SCRATCH/a", "/scratch/s1/a"},
        {"${BRELK_SCRATCH}", "/scratch/s1"},
        {"$TMPDIR/a", "/tmp/a"},
        {"$env:TEMP/a", "/tmp/a"},
        {"%TMP%/a", "%TMP%/a"},
        {"$TEMP/a", "$TEMP/a"},
        {"plain/path", "plain/path"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(expand_path_variables(in, c), out) << in;

    const auto no_home = ctx("/ws", std::nullopt);
    EXPECT_EQ(expand_path_variables("~/x", no_home), std::nullopt);
    EXPECT_EQ(expand_path_variables("~", no_home), std::nullopt);
    EXPECT_EQ(expand_path_variables("$HOME/x", no_home), "$HOME/x");
    const auto empty_home = ctx("/ws", std::string(""));
    EXPECT_EQ(expand_path_variables("~", empty_home), "");
    EXPECT_EQ(expand_path_variables("~/x", empty_home), std::nullopt);
}

TEST(PathGlob, ResolveLiteralPath) {
    const auto c = ctx();
    const std::vector<std::pair<std::string, Opt>> cases{
        {"  src/../README.md  ", "/ws/README.md"},
        {"/tmp/", "/tmp"},
        {"/etc/passwd", "/etc/passwd"},
        {"~/.ssh/x", "/home/me/.ssh/x"},
        {"$HOME/", "/home/me"},
        {"..", "/"},
        {"../other/f", "/other/f"},
        {".", "/ws"},
        {"x://y", std::nullopt},
        {"https://example.com/a", std::nullopt},
        {"*.txt", std::nullopt},
        {"a?b", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(resolve_literal_path(in, c), out) << in;
    EXPECT_EQ(resolve_literal_path("~/x", ctx("/ws", std::nullopt)), std::nullopt);
    EXPECT_EQ(resolve_literal_path("~", ctx("/ws", std::string(""))), std::nullopt);
}

TEST(PathGlob, ResolveWildcardPrefix) {
    const auto c = ctx();
    const std::vector<std::pair<std::string, Opt>> cases{
        {"~/*", "/home/me"},
        {"/etc/*", "/etc"},
        {"/*", "/"},
        {"/e*", "/"},
        {"*.o", "/ws"},
        {"build/*/x", "/ws/build"},
        {"../*", "/"},
        {"$HOME/.ss?/id", "/home/me"},
        {"plain", std::nullopt},
        {"http://x/*", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(resolve_wildcard_prefix(in, c), out) << in;
}

TEST(PathGlob, DoubledSeparatorsStayBelowTheVariable) {
    const auto c = ctx();
    EXPECT_EQ(expand_path_variables("~//.ssh/id", c), "/home/me/.ssh/id");
    EXPECT_EQ(expand_path_variables("$HOME//.ssh", c), "/home/me/.ssh");
    EXPECT_EQ(expand_path_variables("${HOME}///x", c), "/home/me/x");
    EXPECT_EQ(expand_path_variables("${TMPDIR}/x", c), "/tmp/x");
    EXPECT_EQ(resolve_literal_path("~//.ssh//id_rsa", c), "/home/me/.ssh/id_rsa");
    EXPECT_EQ(to_slash_pattern("~//.ssh/**", c), "/home/me/.ssh/**");
    EXPECT_EQ(join_below("/home/me", "//x"), "/home/me/x");
    EXPECT_EQ(join_below("/home/me", "//"), "/home/me");
}

TEST(PathGlob, GlobTargets) {
    const auto c = ctx();
    EXPECT_TRUE(has_glob("a*"));
    EXPECT_TRUE(has_glob("a?"));
    EXPECT_TRUE(has_glob("a[bc]d"));
    EXPECT_FALSE(has_glob("a[b"));
    EXPECT_FALSE(has_glob("plain/path"));
    EXPECT_EQ(resolve_glob_path("~/.ss[h]/*", c), "/home/me/.ss?/*");
    EXPECT_EQ(resolve_glob_path("src/../*.txt", c), "/ws/*.txt");
    EXPECT_EQ(resolve_glob_path("x://y*", c), std::nullopt);

    const auto overlap = [](std::string_view target, std::string_view pattern) {
        return globs_overlap(split_segments(target), split_segments(pattern));
    };
    EXPECT_TRUE(overlap("/home/me/.s*/id_rsa", "/home/me/.ssh/**"));
    EXPECT_TRUE(overlap("/home/me/.ss?/id_rsa", "/home/me/.ssh/**"));
    EXPECT_TRUE(overlap("/home/me/.*", "/home/me/.ssh/**"));
    EXPECT_TRUE(overlap("/home/me/**", "/home/me/.ssh/**"));
    EXPECT_TRUE(overlap("/ws/*.EN?", "**/*.env"));
    EXPECT_TRUE(overlap("/ws/a*", "/ws/*b"));
    EXPECT_FALSE(overlap("/home/me/*/id_rsa", "/home/me/.ssh/**"));  // `*` skips dot names
    EXPECT_FALSE(overlap("/ws/*.txt", "**/.env"));
    EXPECT_FALSE(overlap("/ws/*.txt", "/ws/*.md"));
    EXPECT_FALSE(overlap("/other/*", "/home/me/.ssh/**"));
    EXPECT_FALSE(overlap("/home/me/.ssh", "/home/me/.ssh/*/x"));

    PathCandidate glob{PathVariant{"/home/me/.s*/k", split_segments("/home/me/.s*/k")},
                       std::nullopt, std::nullopt, true};
    EXPECT_TRUE(candidate_matches(glob, compile_pattern("/home/me/.ssh/**")));
    glob.glob = false;  // as a literal name it is no `.ssh` folder
    EXPECT_FALSE(candidate_matches(glob, compile_pattern("/home/me/.ssh/**")));
}

TEST(PathGlob, NullDevice) {
    for (const char* t : {" NUL ", "$Null", "/dev/null", "/dev/zero", "/dev/tty", "nul"})
        EXPECT_TRUE(is_null_device(t)) << t;
    for (const char* t : {"/dev/NULL", "nul.txt", "/dev/sda", ""})
        EXPECT_FALSE(is_null_device(t)) << t;
}

TEST(PathGlob, SlashPatternAndSegments) {
    const auto c = ctx();
    EXPECT_EQ(to_slash_pattern("~", c), "/home/me");
    EXPECT_EQ(to_slash_pattern("~/.ssh/**", c), "/home/me/.ssh/**");
    EXPECT_EQ(to_slash_pattern("  src\\**  ", c), "src/**");
    EXPECT_EQ(to_slash_pattern("", c), "");
    EXPECT_EQ(to_slash_pattern("~", ctx("/ws", std::nullopt)), std::nullopt);
    EXPECT_EQ(to_slash_pattern("~/.ssh/**", ctx("/ws", std::nullopt)), std::nullopt);
    EXPECT_EQ(split_segments("/a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_segments("a/b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_segments("/").empty());
    EXPECT_TRUE(split_segments("").empty());
    const auto p = compile_pattern("/home/me/.ssh/**");
    EXPECT_TRUE(p.rooted);
    EXPECT_EQ(p.segments, (std::vector<std::string>{"home", "me", ".ssh", "**"}));
    EXPECT_FALSE(compile_pattern("**/.env").rooted);
}

TEST(PathGlob, MatchSegment) {
    struct Case {
        const char* text;
        const char* pattern;
        bool ignore_case;
        bool expected;
    };
    const Case cases[] = {
        {"secret.key", "*.KEY", true, true},
        {"secret.key", "*.KEY", false, false},
        {"abc", "a?c", true, true},
        {"ac", "a?c", true, false},
        {"a*xb", "a*b", true, false},
        {"axxb", "a*b", true, true},
        {"ab", "a*b", true, true},
        {"", "", true, true},
        {"", "*", true, true},
        {"x", "", true, false},
        {"a*b", "a*b", true, true},
        {"aXbXc", "a*c", true, true},
        {"abcabd", "*abd", true, true},
        {"ß", "ß", true, true},
        {"ss", "ß", true, false},
        {"S", "ß", true, false},
        {"Straße.txt", "STRAßE.*", true, true},
        {"ä", "Ä", true, true},
        {"ä", "Ä", false, false},
        {"µ", "Μ", true, true},
        {"ﬁle", "FILE", true, false},
        {"Ωmega", "ω?ega", true, true},
        {"Ωmega", "ω*", true, true},
        {"日本語.txt", "日本?.txt", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_segment(c.text, c.pattern, c.ignore_case), c.expected)
            << c.text << " ~ " << c.pattern;
}

TEST(PathGlob, MatchSegments) {
    auto m = [](const char* path, const char* pattern) {
        return match_segments(split_segments(path), split_segments(pattern), true);
    };
    EXPECT_TRUE(m("/Users/me/proj/.env", "**/.env"));
    EXPECT_TRUE(m(".env", "**/.env"));
    EXPECT_FALSE(m("/proj/.env.local", "**/.env"));
    EXPECT_TRUE(m("/proj/.env.local", "**/.env.*"));
    EXPECT_TRUE(m("/home/ME/.SSH", "/home/me/.ssh/**"));
    EXPECT_TRUE(m("/home/me/.ssh/keys/id", "/home/me/.ssh/**"));
    EXPECT_FALSE(m("/home/me/.sshx/id", "/home/me/.ssh/**"));
    EXPECT_TRUE(m("", ""));
    EXPECT_FALSE(m("a", ""));
    EXPECT_TRUE(m("", "**"));
    EXPECT_TRUE(m("a/b/c", "**"));
    EXPECT_TRUE(m("a/b/c", "**/**"));
    EXPECT_TRUE(m("", "**/**"));
    EXPECT_FALSE(m("a/b/c", "a/*"));
    EXPECT_TRUE(m("a/x/y/b/c", "a/**/b/*"));
    EXPECT_TRUE(m("a/b/x/b/c", "a/**/b/c"));
    EXPECT_FALSE(m("a/b", "*"));
}

TEST(PathGlob, CandidateMatches) {
    auto variant = [](const char* t) { return PathVariant{t, split_segments(t)}; };
    PathCandidate rel_only{std::nullopt, variant("etc/x"), std::nullopt};
    EXPECT_FALSE(candidate_matches(rel_only, compile_pattern("/etc/**")));
    EXPECT_TRUE(candidate_matches(rel_only, compile_pattern("etc/**")));
    PathCandidate abs{variant("/etc/x"), std::nullopt, std::nullopt};
    EXPECT_TRUE(candidate_matches(abs, compile_pattern("/etc/**")));
    EXPECT_FALSE(candidate_matches(PathCandidate{}, compile_pattern("**")));
}

TEST(PathGlob, CaseComparisons) {
    EXPECT_FALSE(equals_ignore_case("/x/Straße", "/X/STRASSE"));
    EXPECT_TRUE(equals_ignore_case("Ä", "ä"));
    EXPECT_TRUE(equals_ignore_case("/Ws/A", "/ws/a"));
    EXPECT_FALSE(equals_ignore_case("/ws", "/ws/"));
    EXPECT_EQ(strip_prefix_ignore_case("/WS/src", "/ws/"), "src");
    EXPECT_EQ(strip_prefix_ignore_case("/Äb/c", "/äB/"), "c");
    EXPECT_EQ(strip_prefix_ignore_case("/ä", "/äb"), std::nullopt);
    EXPECT_EQ(strip_prefix_ignore_case("/x", "/y"), std::nullopt);
    EXPECT_TRUE(chars_equal_ignore_case(U'a', U'A', true));
    EXPECT_FALSE(chars_equal_ignore_case(U'a', U'A', false));
    EXPECT_FALSE(chars_equal_ignore_case(U'ß', U's', true));
}

TEST(PathGlob, SessionRootsAreCaseSensitive) {
    const auto c = ctx("/ws");
    EXPECT_TRUE(is_within_session_roots("/ws", c));
    EXPECT_TRUE(is_within_session_roots("/ws/src/x", c));
    EXPECT_FALSE(is_within_session_roots("/Ws", c));
    EXPECT_FALSE(is_within_session_roots("/wsx", c));
    EXPECT_TRUE(is_within_session_roots("/scratch/s1/a", c));
    EXPECT_TRUE(is_within_session_roots("/tmp", c));
    EXPECT_FALSE(is_within_session_roots("/etc", c));
    const auto no_scratch = ctx("/ws", "/home/me", std::nullopt, std::nullopt);
    EXPECT_FALSE(is_within_session_roots("/scratch/s1/a", no_scratch));
    EXPECT_FALSE(is_within_session_roots("/tmp/a", no_scratch));
    const auto blank = PolicyPathContext::make("", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(is_within_session_roots("/etc", blank));
    const auto root_ws = ctx("/");
    EXPECT_TRUE(is_within_session_roots("/etc", root_ws));
}

TEST(PathGlob, ContextFromFolders) {
    const auto c = PolicyPathContext::make("/ws/./p/", std::string("/home/me/"), std::nullopt,
                                           std::string(" "));
    EXPECT_EQ(c.workspace_root, "/ws/p");
    EXPECT_EQ(c.workspace_prefix, "/ws/p/");
    EXPECT_EQ(c.home, "/home/me/");
    EXPECT_EQ(c.normalized_home, "/home/me");
    EXPECT_EQ(c.slash_home, "/home/me");
    EXPECT_FALSE(c.normalized_temp);
    EXPECT_FALSE(c.temp_prefix);
    EXPECT_EQ(c.temp, " ");
}

}  // namespace
}  // namespace brelk::policy::path_glob
