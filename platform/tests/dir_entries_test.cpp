#include "brelk/platform/dir_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "brelk/platform/fd_io.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

UniqueFd open_dir(const fs::path& dir) {
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

TEST(ListDir, GivesEveryEntryAsItselfWithoutFollowingLinks) {
    test_support::TempDir tmp;
    const fs::path dir = tmp.path();
    std::ofstream(dir / "file.txt") << "12345";
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    const UniqueFd fd = open_dir(dir);
    ASSERT_TRUE(fd.valid());
    std::map<std::string, mode_t> kinds;
    for (const DirEntry& entry : list_dir(fd.get()))
        kinds[entry.name] = entry.status.st_mode & S_IFMT;
    EXPECT_EQ(
        kinds,
        (std::map<std::string, mode_t>{
            {"dangling", S_IFLNK}, {"file.txt", S_IFREG}, {"folder", S_IFDIR}, {"link", S_IFLNK}}));

    // The descriptor is the caller's still: a second listing sees the same.
    EXPECT_EQ(list_dir(fd.get()).size(), 4u);
}

TEST(ListDir, GivesNothingForAnEmptyFolderOrABadDescriptor) {
    test_support::TempDir tmp;
    const UniqueFd fd = open_dir(tmp.path());
    EXPECT_TRUE(list_dir(fd.get()).empty());
    EXPECT_TRUE(list_dir(-1).empty());
}

}  // namespace
}  // namespace brelk::platform
