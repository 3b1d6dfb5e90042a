/*
 * Checks the rules for private folders on a real file system. ensure_private_dir creates what is
 * missing with mode 0700 but refuses an existing path with the wrong mode, owner or type, and
 * leaves it unchanged; the path helpers below it look for links or resolve dots without creating
 * anything. Failures arrive as error values, and the tests compare their kind and often the exact
 * message, so changing either breaks them.
 */
#include "brelk/platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::TempDir;

TEST(PrivateDir, CreatesFolderAndMissingAncestorsPrivate) {
    TempDir tmp;
    const fs::path dir = tmp / "a/b/data";
    ASSERT_TRUE(ensure_private_dir(dir)) << "first";
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(tmp / "a"), 0700u);
    EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
    // A second run accepts the folder as it is.
    EXPECT_TRUE(ensure_private_dir(dir));
    EXPECT_TRUE(check_private_dir(dir));
}

TEST(PrivateDir, MakePrivateDirsCreatesMissingFoldersPrivateUnderAnyUmask) {
    TempDir tmp;
    const fs::path open_parent = tmp / "open";
    ASSERT_EQ(::mkdir(open_parent.c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask, so chmod sets the exact bits that are compared
    // at the end.
    ASSERT_EQ(::chmod(open_parent.c_str(), 0755), 0);
    // With a mask of 0 nothing is taken away from a requested mode, so 0700 must come from the
    // function itself. The mask belongs to the whole process and is restored before the first
    // ASSERT, since a failing ASSERT leaves the test at once.
    const mode_t old_mask = ::umask(0);
    const auto made = make_private_dirs(open_parent / "a/b");
    const auto again = make_private_dirs(open_parent / "a/b");
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(again);
    EXPECT_EQ(mode_of(open_parent / "a"), 0700u);
    EXPECT_EQ(mode_of(open_parent / "a/b"), 0700u);
    EXPECT_EQ(mode_of(open_parent), 0755u) << "an existing folder is left as it is";
    std::ofstream(tmp / "file") << "x";
    EXPECT_FALSE(make_private_dirs(tmp / "file/sub"));
}

TEST(PrivateDir, RefusesOpenModesAndNeverRepairs) {
    TempDir tmp;
    // The mode has to be exactly 0700: the first three values give rights to others, 0500 takes
    // writing from the owner, and 01700 differs only in the sticky bit.
    for (const mode_t mode : {0755u, 0750u, 0701u, 0500u, 01700u}) {
        // to_string writes the mode in decimal, so 0755 gives the folder name "m493"; the names
        // only need to differ.
        const fs::path dir = tmp / ("m" + std::to_string(mode));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        const auto r = ensure_private_dir(dir);
        ASSERT_FALSE(r) << std::oct << mode;
        EXPECT_EQ(r.error().message, kNotPrivateDirMessage);
        EXPECT_EQ(r.error().kind, ErrorKind::Input);
        EXPECT_EQ(mode_of(dir), mode) << "the folder must not be changed";
    }
}

TEST(PrivateDir, RefusesFolderOfAnotherOwner) {
    // Root can enter the folder whatever its owner, and the mode is right, so the owner is the
    // only ground left for the refusal.
    if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    TempDir tmp;
    const fs::path dir = tmp / "theirs";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
    const auto r = ensure_private_dir(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kNotPrivateDirMessage);
}

TEST(PrivateDir, RefusesLinkAndFile) {
    TempDir tmp;
    const fs::path real = tmp / "real";
    // The target passes on its own, so the refusal of the link below can only be about the link.
    ASSERT_TRUE(ensure_private_dir(real));
    const fs::path link = tmp / "link";
    fs::create_directory_symlink(real, link);
    auto r = ensure_private_dir(link);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Expected a directory without a link: " + link.string() + ".");

    const fs::path file = tmp / "file";
    std::ofstream(file) << "x";
    r = ensure_private_dir(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Path exists and is not a directory: " + file.string());
}

TEST(PrivateDir, CheckOfMissingFolderIsNotFound) {
    TempDir tmp;
    const auto r = check_private_dir(tmp / "missing");
    ASSERT_FALSE(r);
    // Checking does not create the folder as ensure_private_dir would, and a missing one has its
    // own error kind, apart from one that is present but unfit.
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

TEST(PrivateDir, ParentThatIsAFileFails) {
    TempDir tmp;
    std::ofstream(tmp / "file") << "x";
    const auto r = ensure_private_dir(tmp / "file/sub");
    ASSERT_FALSE(r);
    // A file in the middle of the path counts as Io, whereas an existing folder with a wrong mode
    // counts as Input.
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
    EXPECT_FALSE(r.error().message.empty());
}

TEST(PlainPath, MissingAndPlainPassLinkFails) {
    TempDir tmp;
    // A missing path passes, so this check may run before the folder is created.
    EXPECT_TRUE(require_plain_dir(tmp / "missing"));
    EXPECT_TRUE(require_plain_dir(tmp.path()));
    fs::create_directory_symlink(tmp.path(), tmp / "ln");
    const auto r = require_plain_dir(tmp / "ln");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Expected a directory without a link: " + (tmp / "ln").string() + ".");
    EXPECT_EQ(is_link(tmp / "ln"), Result<bool>(true));
    // A missing path is a plain "no" and not an error, which is why the whole Result is compared.
    EXPECT_EQ(is_link(tmp / "missing"), Result<bool>(false));
    // A dangling link is still a link.
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    EXPECT_EQ(is_link(tmp / "dangling"), Result<bool>(true));
}

TEST(PlainPath, NoLinksBelowRoot) {
    TempDir tmp;
    fs::create_directories(tmp / "root/a/b");
    fs::create_directory_symlink(tmp / "root/a", tmp / "root/ln");
    EXPECT_TRUE(require_no_links_below(tmp / "root", tmp / "root/a/b"));
    EXPECT_TRUE(require_no_links_below(tmp / "root", tmp / "root/a/missing/deeper"));
    // The folder b does exist behind the link, yet the path is refused, and the message names the
    // link itself instead of the full path asked for.
    auto r = require_no_links_below(tmp / "root", tmp / "root/ln/b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Expected a directory without a link: " + (tmp / "root/ln").string() + ".");
    // The two ".." steps climb from root/a past root, so the path ends outside it and is rejected
    // as bad input.
    r = require_no_links_below(tmp / "root", tmp / "root/a/../../elsewhere");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Input);
}

TEST(FullPath, ResolvesDotsLexically) {
    // The text alone decides: "." is dropped and "y/.." cancels out, so /x need not exist. A
    // trailing slash goes too, and a relative path is put behind the current folder.
    EXPECT_EQ(full_path("/x/./y/../z"), fs::path("/x/z"));
    EXPECT_EQ(full_path("/x/y/"), fs::path("/x/y"));
    EXPECT_EQ(full_path("rel"), fs::current_path() / "rel");
}

TEST(Probe, WritableFolderLeavesNothing) {
    // Both functions have the same signature and must pass the same checks, each in a fresh
    // folder.
    for (const auto check : {&probe_writable, &check_writable}) {
        TempDir tmp;
        ASSERT_TRUE(check(tmp.path()));
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        EXPECT_FALSE(check(tmp / "missing"));
        // Root may write regardless of the permission bits, so the read-only case has meaning only
        // for other users.
        if (::geteuid() != 0) {
            fs::create_directory(tmp / "ro");
            fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
            EXPECT_FALSE(check(tmp / "ro"));
        }
    }
}

}  // namespace
}  // namespace brelk::platform
