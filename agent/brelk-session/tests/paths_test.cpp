/*
 * Checks two kinds of path handling. The lexical helpers work on text alone, so most of their
 * example folders need not exist. verify_plain_path and open_plain_file look at the disk and
 * refuse links and entries of the wrong kind, while a missing entry is reported as a different
 * error. DataPaths builds on the lexical rules to lay out the data folder.
 */
#include "brelk/session/paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "brelk/session/session_files.hpp"
#include "temp_dir.hpp"

namespace brelk::session {
namespace {
namespace fs = std::filesystem;
using testing::spit;
using testing::TempDir;

// The full message expected for a refused path: the shared prefix, then the path exactly as the
// caller gave it, not a resolved form.
std::string refusal(const std::string& p) { return std::string(paths::kNotPlainPrefix) + p; }

TEST(AbsoluteLexical, ResolvesDotsWithoutClimbingAboveRoot) {
    struct Case {
        std::string in, out;
    };
    // In the first case two ".." cancel b and a, and the third has nothing left to remove and
    // stays at the root, which leaves "/c".
    const Case cases[] = {
        {"/a/b/../../../c", "/c"}, {"/a/./b", "/a/b"}, {"/a//b/", "/a/b"}, {"/..", "/"}, {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::absolute_lexical(c.in).native(), c.out) << c.in;
}

// x does not have to exist: "x/.." is cancelled as text, without asking the disk.
TEST(AbsoluteLexical, JoinsRelativePathsToCurrentDirectory) {
    const auto cwd = fs::current_path();
    EXPECT_EQ(paths::absolute_lexical("x/../y"), cwd / "y");
}

TEST(DirText, TrimsTrailingSeparatorsButKeepsBareRoot) {
    EXPECT_EQ(paths::dir_text("/work/"), "/work");
    EXPECT_EQ(paths::dir_text("/work//"), "/work");
    EXPECT_EQ(paths::dir_text("/"), "/");
    // A text made only of separators is left alone, since trimming it would leave nothing; it is
    // not shortened to "/" either.
    EXPECT_EQ(paths::dir_text("///"), "///");
    // A byte that is not valid UTF-8 becomes the three-byte replacement character, so the result
    // can be used as text.
    EXPECT_EQ(paths::dir_text(std::string("/bad\xff")), "/bad\xEF\xBF\xBD");
}

// Dots and trailing separators are evened out first, then the bytes must be equal. Upper and lower
// case differ, for accented letters too.
TEST(SameDir, ComparesNormalisedTextExactly) {
    EXPECT_TRUE(paths::same_dir("/work/repo/", "/work/x/../repo"));
    EXPECT_FALSE(paths::same_dir("/Work/Repo", "/work/repo"));
    EXPECT_FALSE(paths::same_dir("/work/\xc3\x84", "/work/\xc3\xa4"));
}

TEST(VerifyPlainPath, RefusesMalformedTextsBeforeTouchingTheDisk) {
    // The explicit length 4 is needed to get the zero byte into the string; without it the text
    // would end at "/a". ".." is refused here, not resolved as absolute_lexical does.
    const std::string cases[] = {"",
                                 std::string("/a\0b", 4),
                                 "/nonexistent-dir/file/",
                                 "/tmp/../etc/passwd",
                                 "//server/share",
                                 "relative/file",
                                 "./file"};
    for (const auto& c : cases) {
        const auto r = paths::verify_plain_path(fs::path(c), false);
        ASSERT_FALSE(r.has_value()) << c;
        EXPECT_EQ(r.error().message, refusal(c)) << c;
        // The kind shows the order of checks: "/nonexistent-dir/file/" is refused for its text,
        // where a lookup on disk would have given NotFound.
        EXPECT_EQ(r.error().kind, ErrorKind::Io);
    }
}

TEST(VerifyPlainPath, AcceptsPlainFilesAndFolders) {
    TempDir tmp;
    fs::create_directories(tmp / "a/b");
    spit(tmp / "a/b/f.txt", "x");
    // On success the result is the path that was passed in. The second argument says whether a
    // folder is wanted (true) or a file (false).
    EXPECT_EQ(paths::verify_plain_path(tmp / "a/b/f.txt", false).value(), tmp / "a/b/f.txt");
    EXPECT_TRUE(paths::verify_plain_path(tmp / "a/b", true).has_value());
    // A trailing separator is fine for a folder.
    EXPECT_TRUE(paths::verify_plain_path(fs::path((tmp / "a/b").string() + "/"), true).has_value());
}

TEST(VerifyPlainPath, RefusesWrongKindsAndLinksAnywhere) {
    TempDir tmp;
    fs::create_directories(tmp / "real/scratch");
    spit(tmp / "real/scratch/messages.json", "[]");
    fs::create_directory_symlink(tmp / "real/scratch", tmp / "real/linked");
    fs::create_directory_symlink(tmp / "real", tmp / "dirlink");
    fs::create_symlink(tmp / "real/scratch/messages.json", tmp / "real/filelink");

    // The link sits in the middle, further up, and at the very end. All three lead to a real file,
    // so it is the link itself that is refused, not a broken target.
    const fs::path refused[] = {tmp / "real/linked/messages.json",
                                tmp / "dirlink/scratch/messages.json", tmp / "real/filelink"};
    for (const auto& p : refused) {
        const auto r = paths::verify_plain_path(p, false);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message, refusal(p.string()));
    }
    // A folder given as a file, a file given as a folder, a file used as a folder.
    EXPECT_EQ(paths::verify_plain_path(tmp / "real/scratch", false).error().message,
              refusal((tmp / "real/scratch").string()));
    EXPECT_EQ(paths::verify_plain_path(tmp / "real/scratch/messages.json", true).error().message,
              refusal((tmp / "real/scratch/messages.json").string()));
    EXPECT_EQ(paths::verify_plain_path(tmp / "real/scratch/messages.json/x", false).error().message,
              refusal((tmp / "real/scratch/messages.json/x").string()));
    // Asking for a folder does not help: a link to a folder is not followed.
    EXPECT_FALSE(paths::verify_plain_path(tmp / "real/linked", true));
}

// The different kind lets callers tell a file that does not exist yet from a path they must not
// use.
TEST(VerifyPlainPath, MissingComponentIsNotFoundNotARefusal) {
    TempDir tmp;
    const auto r = paths::verify_plain_path(tmp / "missing/file", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(r.error().message.find(paths::kNotPlainPrefix), std::string::npos);
}

TEST(OpenPlainFile, ReadsPlainFileAndRefusesLinksAndFolders) {
    TempDir tmp;
    fs::create_directories(tmp / "d");
    spit(tmp / "d/f", "hello");
    fs::create_symlink(tmp / "d/f", tmp / "d/l");
    auto file = paths::open_plain_file(tmp / "d/f");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->read_all().value(), "hello");
    // Opening gives the same refusals, with the same text, as verifying does.
    EXPECT_EQ(paths::open_plain_file(tmp / "d/l").error().message, refusal((tmp / "d/l").string()));
    EXPECT_EQ(paths::open_plain_file(tmp / "d").error().message, refusal((tmp / "d").string()));
}

TEST(OpenPlainFile, DoesNotHangOnANamedPipe) {
    TempDir tmp;
    // A plain read-only open of a named pipe waits until some process opens it for writing. None
    // does here, so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    auto file = paths::open_plain_file(tmp / "fifo");
    ASSERT_TRUE(file);  // opened without blocking; a reader sees end of file with no writer
}

TEST(IsReparsePoint, TrueOnlyForLinks) {
    TempDir tmp;
    fs::create_directories(tmp / "d");
    fs::create_directory_symlink(tmp / "d", tmp / "l");
    EXPECT_FALSE(session_files::is_reparse_point(tmp / "d"));
    EXPECT_TRUE(session_files::is_reparse_point(tmp / "l"));
    // A path that cannot be found counts as no link; the function reports no error for it.
    EXPECT_FALSE(session_files::is_reparse_point(tmp / "missing"));
}

TEST(DataPaths, LaysOutTheDataFolder) {
    const auto p =
        session_files::DataPaths::from_parts("/data", std::nullopt, "/home/u", "/work/repo/");
    // With no sessions folder given, sessions go to "code" under the data folder.
    EXPECT_EQ(p.sessions_root, fs::path("/data/code"));
    EXPECT_EQ(p.chatgpt_dir, fs::path("/data/chatgpt"));
    EXPECT_EQ(p.skills_dir, fs::path("/data/skills"));
    EXPECT_EQ(p.agent_skills_dir, fs::path("/data/agent-skills"));
    EXPECT_EQ(p.policy_file, fs::path("/data/policy.json"));
    EXPECT_EQ(p.home, fs::path("/home/u"));
    EXPECT_EQ(p.working_dir, fs::path("/work/repo"));
}

TEST(DataPaths, SessionsOverrideAndBlankValues) {
    // An override of only spaces and tabs counts as not given. A real one replaces the whole path,
    // with no "code" added, and is resolved as text: "/runs/../sessions" becomes "/sessions".
    EXPECT_EQ(
        session_files::DataPaths::from_parts("/data", "  \t", std::nullopt, "/w").sessions_root,
        fs::path("/data/code"));
    EXPECT_EQ(session_files::DataPaths::from_parts("/data", "/runs/../sessions", std::nullopt, "/w")
                  .sessions_root,
              fs::path("/sessions"));
    // An empty home is treated as no home, so it cannot turn into a relative path by accident.
    EXPECT_FALSE(session_files::DataPaths::from_parts("/data", std::nullopt, "", "/w").home);
}

TEST(DataPaths, CreateReadsCurrentDirectory) {
    auto p = session_files::DataPaths::create("/data", std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->working_dir, fs::path(paths::dir_text(fs::current_path())));
}

}  // namespace
}  // namespace brelk::session
