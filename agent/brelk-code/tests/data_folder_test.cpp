/*
 * Checks how the agent's data folder is chosen and then prepared on disk. The first group of tests
 * covers only the path decision: an absolute value is used, a relative one is an error, and a
 * missing one falls back to a folder beside the executable. The second group calls resolve on real
 * folders inside a TempDir and compares the returned paths or the exact error text, then looks at
 * what was left on disk. The two helpers read modes and count entries for those last checks.
 */
#include "brelk/code/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::code {
namespace {

namespace fs = std::filesystem;

using TempDir = brelk::test_support::TempDir;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type bits and keeps the permission, setuid, setgid and sticky bits: a directory with
// st_mode 040700 gives 0700. A failed call gives 0, which matches none of the modes the tests
// expect, so a missing path fails the comparison.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The iterator leaves out "." and ".." and doesn't descend, so a folder that holds only "cache"
// counts as 1 whatever is inside it.
std::size_t entries_in(const fs::path& p) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p)) ++n;
    return n;
}

TEST(ChooseDataFolder, RelativeValueIsAnInputError) {
    auto chosen = data_folder::choose_data_folder("rel/data", "/opt/brelk/brelk-code");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().kind, ErrorKind::Input);
    EXPECT_EQ(chosen.error().message,
              "Portable agent data directory must be an absolute path: rel/data");
    // Two spaces are a value, not an unset one, so they are refused as a relative path. The
    // expected text ends in three spaces: one after the colon and the two of the value.
    auto blank = data_folder::choose_data_folder("  ", "/opt/brelk/brelk-code");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Portable agent data directory must be an absolute path:   ");
}

TEST(ChooseDataFolder, AbsoluteValueIsNormalisedLexically) {
    // The "." and the pair "b/.." drop out as text, so none of these folders has to exist. The
    // trailing slash must go as well, because path comparison treats "/srv/a/data/" and
    // "/srv/a/data" as different.
    EXPECT_EQ(data_folder::choose_data_folder("/srv/a/./b/../data/", "/x/y"),
              fs::path("/srv/a/data"));
}

TEST(ChooseDataFolder, EmptyUnsetOrInvalidValueUsesTheFolderBesideTheExecutable) {
    TempDir dir;
    const fs::path exe = dir.path() / "bin" / "brelk-code";
    fs::create_directories(exe.parent_path());
    // The file has to exist, since a missing path can't be made canonical.
    std::ofstream(exe) << "x";
    const fs::path link = dir.path() / "link-to-exe";
    fs::create_symlink(exe, link);
    // The temporary folder may itself be reached through a link, so the expected path also starts
    // from its canonical form.
    const fs::path expected = fs::canonical(dir.path()) / "bin" / "brelk-code-data";
    EXPECT_EQ(data_folder::choose_data_folder(std::nullopt, exe), expected);
    EXPECT_EQ(data_folder::choose_data_folder("", exe), expected);
    // The byte 0xff never occurs in valid UTF-8. Such a value is treated like an unset one, even
    // though it starts with a slash, and gives no error.
    EXPECT_EQ(data_folder::choose_data_folder(std::string("/bad\xff"), exe), expected);
    // The executable path is made canonical first.
    EXPECT_EQ(data_folder::choose_data_folder(std::nullopt, link), expected);
}

TEST(ChooseDataFolder, ExecutableWithoutParentCannotBeLocated) {
    // A bare name has an empty parent path, so there is no folder to put the data beside. The test
    // relies on no file of this name in the working directory.
    auto chosen = data_folder::choose_data_folder(std::nullopt, "no-such-program-here");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message, "Cannot locate the portable executable.");
}

TEST(Resolve, CreatesAPrivateFolderWithCacheAndLeavesNoProbe) {
    TempDir dir;
    const fs::path data = dir.path() / "deep" / "er" / "data";
    // None of the three nested folders exists yet, so resolve has to create the whole chain.
    auto paths = data_folder::resolve({data.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths->data_dir, data);
    EXPECT_EQ(paths->cache, data / "cache");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_TRUE(fs::is_directory(data / "cache"));
    EXPECT_EQ(mode_of(data / "cache"), 0700u);
    EXPECT_EQ(entries_in(data), 1u);  // only the cache folder
    // A second start accepts the folder it made.
    EXPECT_TRUE(data_folder::resolve({data.string(), std::string("")}, "/unused/brelk-code"));
}

TEST(Resolve, FolderOpenToOthersIsRefusedAndNotChanged) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    // Setting the mode explicitly, here 0755, keeps the process umask from deciding it.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    auto paths = data_folder::resolve({data.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message,
              "Cannot use portable data directory " + data.string() +
                  ": The data directory requires a private inheritable access list for "
                  "the current user.");
    // The refusal comes before the cache folder is made, and resolve doesn't tighten the mode on
    // the user's behalf.
    EXPECT_EQ(mode_of(data), 0755u);
    EXPECT_EQ(entries_in(data), 0u);
}

TEST(Resolve, LinkIsRefused) {
    TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directory(real);
    // The target is private at 0700, so the link is the only thing left to refuse.
    fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path link = dir.path() / "data";
    fs::create_directory_symlink(real, link);
    auto paths = data_folder::resolve({link.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message, "Cannot use portable data directory " + link.string() +
                                         ": Expected a directory without a link: " + link.string() +
                                         ".");
}

TEST(Resolve, FileInPlaceIsRefused) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    std::ofstream(data) << "x";
    auto paths = data_folder::resolve({data.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message, "Cannot use portable data directory " + data.string() +
                                         ": Path exists and is not a directory: " + data.string());
}

TEST(Resolve, LinkedInnerFolderIsRefused) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    // The link leads to an existing directory, so a check that followed it would pass. The error
    // names the inner path after the data folder.
    fs::create_directory_symlink(dir.path(), data / "chatgpt");
    auto paths = data_folder::resolve({data.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message,
              "Cannot use portable data directory " + data.string() +
                  ": Expected a directory without a link: " + (data / "chatgpt").string() + ".");
}

TEST(Resolve, ReadOnlyFolderIsNotPrivate) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // mkdir is subject to the umask and chmod is not, so the second call fixes the mode at exactly
    // 0500. As the refusal rests on the mode, it also holds for root, who could still write into
    // the folder.
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0500), 0);
    auto paths = data_folder::resolve({data.string(), std::nullopt}, "/unused/brelk-code");
    ASSERT_FALSE(paths);
    // 0500 is not private by mode already; the mode check comes first.
    EXPECT_NE(paths.error().message.find("requires a private inheritable access list"),
              std::string::npos);
}

TEST(Resolve, SessionsOverrideSkipsEveryCheck) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directory(data);
    // Mode 0777 would be refused without the override, so success here shows that the checks were
    // skipped. Nothing is created either: the sessions folder is only named and the cache path
    // stays unset, which callers must allow for.
    fs::permissions(data, fs::perms::all);
    auto paths = data_folder::resolve({data.string(), (dir.path() / "sessions").string()},
                                      "/unused/brelk-code");
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths->data.sessions_root, dir.path() / "sessions");
    EXPECT_FALSE(paths->cache.has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "sessions"));
    EXPECT_FALSE(fs::exists(data / "cache"));
}

TEST(Resolve, BlankSessionsOverrideCountsAsUnset) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // Three spaces count as unset here, unlike a blank data folder value, which is an error. The
    // sessions root then falls back to "code" inside the data folder, and the folder is prepared
    // as usual.
    auto paths = data_folder::resolve({data.string(), std::string("   ")}, "/unused/brelk-code");
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths->data.sessions_root, data / "code");
    EXPECT_EQ(paths->data.chatgpt_dir, data / "chatgpt");
    EXPECT_EQ(paths->data.policy_file, data / "policy.json");
    EXPECT_TRUE(fs::is_directory(data / "cache"));
}

}  // namespace
}  // namespace brelk::code
