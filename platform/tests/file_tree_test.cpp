#include "brelk/platform/file_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(FileTree, RemovesATreeAndItsLinksWithoutTouchingTheirTargets) {
    TempDir tmp;
    fs::create_directories(tmp / "outside" / "deep");
    write_text(tmp / "outside" / "deep" / "keep.txt", "keep");
    fs::create_directories(tmp / "tree" / "a" / "b");
    write_text(tmp / "tree" / "a" / "b" / "file", "x");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "a" / "folder-link");
    fs::create_symlink(tmp / "outside" / "deep" / "keep.txt", tmp / "tree" / "file-link");
    fs::create_symlink(tmp / "missing", tmp / "tree" / "dangling");

    ASSERT_TRUE(remove_tree(tmp / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "tree")));
    EXPECT_EQ(read_text(tmp / "outside" / "deep" / "keep.txt"), "keep");

    // A link given as the path is removed itself; its target stays.
    fs::create_directory_symlink(tmp / "outside", tmp / "top-link");
    ASSERT_TRUE(remove_tree(tmp / "top-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "top-link")));
    EXPECT_TRUE(fs::exists(tmp / "outside" / "deep" / "keep.txt"));

    // A file and a missing path.
    ASSERT_TRUE(remove_tree(tmp / "outside" / "deep" / "keep.txt"));
    EXPECT_FALSE(fs::exists(tmp / "outside" / "deep" / "keep.txt"));
    EXPECT_TRUE(remove_tree(tmp / "never"));
}

TEST(FileTree, AFolderThatCannotBeEmptiedFailsWithItsPath) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete anything";
    TempDir tmp;
    fs::create_directories(tmp / "tree" / "locked");
    write_text(tmp / "tree" / "locked" / "file", "x");
    write_text(tmp / "tree" / "other", "y");
    fs::permissions(tmp / "tree" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto failed = remove_tree(tmp / "tree");
    fs::permissions(tmp / "tree" / "locked", fs::perms::owner_all);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Io);
    EXPECT_EQ(failed.error().message.rfind(
                  "Cannot delete " + (tmp / "tree" / "locked" / "file").string() + ": ", 0),
              0u);
    EXPECT_FALSE(fs::exists(tmp / "tree" / "other"));  // what could go, went
}

TEST(FileTree, AvailableSpaceOfAnExistingFolder) {
    TempDir tmp;
    const auto space = available_space(tmp.path());
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0u);
    EXPECT_FALSE(available_space(tmp / "missing"));
}

}  // namespace
}  // namespace brelk::platform
