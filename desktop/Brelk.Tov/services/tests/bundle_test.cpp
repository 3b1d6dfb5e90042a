/*
 * Tests the copying of an installed bundle into a versions folder, from which the program then
 * runs. Stage takes the bundle lock and reuses the copy named in the cache file while the
 * inventory still matches; Prepare copies into a temporary stage folder that ends up as a version
 * folder. PruneCore later removes copies and stage folders that are no longer needed. The tests
 * check folder names and file contents directly, and use marked files to tell a kept copy from a
 * new one.
 */
#include "brelk/desktop/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "test_files.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using services_test::write_text;
using test_support::read_text;
using test_support::TempDir;

// 32 hexadecimal digits, the length a stage name needs after its prefix.
constexpr std::string_view kStageId = "0123456789abcdef0123456789abcdef";

// Sets the file's or folder's write time `age` before now.
void set_age(const fs::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // Changes a link itself, not its target. A failed assertion here leaves only this helper, and
    // the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Directory iteration has no defined order, so the names are sorted to make whole-list comparisons
// possible.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The path members are built from `tmp` and from each other, so their order of declaration
// matters.
class BundleTest : public ::testing::Test {
  protected:
    TempDir tmp{"brelk-bundle"};
    fs::path bundle = tmp / "installed";
    fs::path data = tmp / "data";
    fs::path versions = data / "versions";
    TovPaths paths{data.string(), TovMode::Isolated, std::nullopt};
    common::CancellationToken token;

    void SetUp() override {
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
        write_text(bundle / "host" / "brelk-tov-host", "host program");
        // Sets mode 0755, which the staging test expects to find again on the copied file.
        fs::permissions(bundle / "host" / "brelk-tov-host",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
        write_text(bundle / "agent" / "brelk-code", "agent program");
        write_text(bundle / "cli" / "brelk", "cli program");
        write_text(bundle / "desktop" / "Brelk.Tov", "desktop program");
        write_text(bundle / "desktop" / "lib" / "theme.dat", std::string(300000, 't'));
        // The upper-case extension checks that symbol files are recognised whatever their case.
        // This file, the data folder and README must all be missing from a copy, which leaves five
        // files to be staged.
        write_text(bundle / "desktop" / "Brelk.Tov.PDB", "symbols");
        write_text(bundle / "brelk-tov-data" / "window.json", "{}");
        write_text(bundle / "README", "not a part");
    }

    // Needs an existing versions folder, since iterating a missing one throws.
    std::vector<std::string> stages() const {
        std::vector<std::string> found;
        for (const auto& name : names_in(versions)) {
            if (Bundle::IsStageName(name)) found.push_back(name);
        }
        return found;
    }
};

TEST_F(BundleTest, TheInventoryHoldsThePartsWithoutDataFolderLinksOrSymbols) {
    // Puts a data folder inside a part, where only the path passed as the second argument can
    // exclude it; the one in the bundle's root lies outside the parts anyway.
    write_text(bundle / "host" / "brelk-tov-data" / "host.json", "{}");
    fs::create_symlink(bundle / "cli" / "brelk", bundle / "cli" / "brelk-link");
    // This link leads to the folder that holds the bundle itself, so following it would bring in
    // outside files and could recurse.
    fs::create_directory_symlink(tmp.path(), bundle / "agent" / "outside");
    const auto files = Bundle::Inventory(bundle, bundle / "host" / "brelk-tov-data");
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.Name);
    // The order is part of the result, and the index checks below rely on it: 1 is cli/brelk and 3
    // is the theme file. Upper case sorts before lower case, so Brelk.Tov precedes lib.
    EXPECT_EQ(names, (std::vector<std::string>{"agent/brelk-code", "cli/brelk", "desktop/Brelk.Tov",
                                               "desktop/lib/theme.dat", "host/brelk-tov-host"}));
    EXPECT_EQ(files[3].Size, 300000);
    struct stat status {};
    ASSERT_EQ(::stat((bundle / "cli" / "brelk").c_str(), &status), 0);
    // Modified counts units of 100 nanoseconds from a shifted origin. The seconds are shifted and
    // multiplied by ten million, and the nanoseconds are divided by 100, so a remainder of 250
    // adds 2.
    EXPECT_EQ(files[1].Modified, (status.st_mtim.tv_sec + 62'135'596'800LL) * 10'000'000LL +
                                     status.st_mtim.tv_nsec / 100);
}

TEST_F(BundleTest, TwoStagesInARowCopyOnce) {
    const auto first = Bundle::Stage(bundle, paths, token);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->parent_path(), versions);
    EXPECT_TRUE(Bundle::IsVersion(first->filename().string()));
    // The version must equal its own upper-case form, so new folders are named in upper case
    // although IsVersion accepts both.
    EXPECT_EQ(first->filename().string(), [&] {
        std::string upper = first->filename().string();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    EXPECT_EQ(read_text(*first / "desktop" / "Brelk.Tov"), "desktop program");
    EXPECT_EQ(read_text(*first / "desktop" / "lib" / "theme.dat"), std::string(300000, 't'));
    EXPECT_EQ(test_support::mode_of(*first / "host" / "brelk-tov-host"), 0755u);
    EXPECT_FALSE(fs::exists(*first / "desktop" / "Brelk.Tov.PDB"));
    EXPECT_FALSE(fs::exists(*first / "brelk-tov-data"));
    EXPECT_FALSE(fs::exists(*first / "README"));
    const auto manifest = AtomicJsonFile::TryRead<Manifest>(data / "bundle-cache.json",
                                                            DesktopWebJsonContext::Default);
    ASSERT_TRUE(manifest);
    // The cache ties the version to its source folder and to the full inventory; a difference in
    // either must lead to a new copy.
    EXPECT_EQ(manifest->Source, bundle.string());
    EXPECT_EQ(manifest->Version, first->filename().string());
    EXPECT_EQ(manifest->Files, Bundle::Inventory(bundle, data));

    // A copy made again would overwrite this mark.
    write_text(*first / "desktop" / "Brelk.Tov", "marked");
    // Appending an empty part adds a trailing separator. The path must still match the cached
    // source, or the bundle would be copied a second time.
    const auto second = Bundle::Stage(bundle / "", paths, token);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(read_text(*first / "desktop" / "Brelk.Tov"), "marked");
    EXPECT_EQ(names_in(versions), std::vector<std::string>{first->filename().string()});
}

// The changed write time makes the cached inventory differ, so all files are copied again. The
// contents are the same and lead to the same version name, which shows that the name does not
// depend on write times.
TEST_F(BundleTest, ATouchedFileCopiesAgainToTheSameVersionAndLeavesNoStage) {
    const auto first = Bundle::Stage(bundle, paths, token);
    ASSERT_TRUE(first);
    write_text(*first / "desktop" / "Brelk.Tov", "marked");
    set_age(bundle / "cli" / "brelk", std::chrono::hours(3));

    std::vector<std::string> copied;
    const auto again = Bundle::Prepare(bundle, versions, data, token, [&](const SourceFile& file) {
        copied.push_back(file.Name);
    });
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(copied.size(), 5u);
    EXPECT_EQ(read_text(*first / "desktop" / "Brelk.Tov"),
              "marked");  // the existing folder is kept
    // The new stage lost to the existing version folder, so it has to be removed and not left for
    // a later prune.
    EXPECT_TRUE(stages().empty());
    const auto manifest = AtomicJsonFile::TryRead<Manifest>(data / "bundle-cache.json",
                                                            DesktopWebJsonContext::Default);
    ASSERT_TRUE(manifest);
    // The cache now holds the new write time; otherwise every later start would copy again.
    EXPECT_EQ(manifest->Files, Bundle::Inventory(bundle, data));
}

// The copy callback rewrites one source file while another is being handled, which leaves a
// mixture of two builds. Preparation must notice this, remove its stage and leave the old cache
// file as it was.
TEST_F(BundleTest, AFileChangedDuringTheCopyFailsAndLeavesNoStage) {
    fs::create_directories(versions);
    write_text(data / "bundle-cache.json", "{\"source\":\"elsewhere\"}");
    const auto failed = Bundle::Prepare(bundle, versions, data, token, [&](const SourceFile& file) {
        if (file.Name == "agent/brelk-code")
            write_text(bundle / "host" / "brelk-tov-host", "a newer host program");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::io("The build changed during preparation."));
    EXPECT_TRUE(names_in(versions).empty());
    EXPECT_EQ(read_text(data / "bundle-cache.json"), "{\"source\":\"elsewhere\"}");
}

TEST_F(BundleTest, ACancelledCopyLeavesNoStage) {
    fs::create_directories(versions);
    // The token is cancelled before the call, so no version, stage or cache file may appear.
    token.cancel();
    const auto cancelled = Bundle::Prepare(bundle, versions, data, token);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_TRUE(names_in(versions).empty());
    EXPECT_FALSE(fs::exists(data / "bundle-cache.json"));
}

TEST_F(BundleTest, AProgramRunningFromACopyIsNotCopiedAgain) {
    // Mixed case is used on purpose: a folder with a valid version name below versions is returned
    // as it is, without being renamed or entered in the cache.
    const fs::path copy = versions / "0123456789abcdefABCDEF01";
    write_text(copy / "desktop" / "Brelk.Tov", "staged program");
    const auto staged = Bundle::Stage(copy, paths, token);
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(*staged, copy);
    EXPECT_EQ(names_in(versions), std::vector<std::string>{"0123456789abcdefABCDEF01"});
    EXPECT_FALSE(fs::exists(data / "bundle-cache.json"));
}

TEST_F(BundleTest, ALinkedVersionsFolderIsRefused) {
    fs::create_directories(tmp / "elsewhere");
    // Staging through this link would write outside the data folder, so the call must fail before
    // anything reaches the target.
    fs::create_directory_symlink(tmp / "elsewhere", versions);
    const auto refused = Bundle::Stage(bundle, paths, token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              Error::io("The TOV versions directory must be a regular directory."));
    EXPECT_TRUE(names_in(tmp / "elsewhere").empty());
}

TEST_F(BundleTest, AHeldBundleLockEndsTheStaging) {
    // The lock is held for the whole test. Staging gives up with a conflict instead of waiting,
    // and does so before it creates the versions folder.
    auto held = platform::FileLock::try_lock(data / "bundle.lock");
    ASSERT_TRUE(held);
    const auto refused = Bundle::Stage(bundle, paths, token);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Conflict);
    EXPECT_FALSE(fs::exists(versions));
}

// The registered copy is a lower-case folder while the autostart file names it in upper case, so
// the comparison must ignore case. The third copy goes, and a folder whose name is no version is
// not touched.
TEST_F(BundleTest, ThePruneKeepsTheCopyInUseAndTheRegisteredOne) {
    const std::string in_use = "AAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string registered = "bbbbbbbbbbbbbbbbbbbbbbbb";
    const std::string unused = "CCCCCCCCCCCCCCCCCCCCCCCC";
    for (const auto& name : {in_use, registered, unused})
        write_text(versions / name / "desktop" / "Brelk.Tov", name);
    write_text(versions / "not-a-version" / "file", "kept");
    write_text(data / "test-autostart.json",
               R"({"enabled":true,"exe":")" +
                   (versions / "BBBBBBBBBBBBBBBBBBBBBBBB" / "desktop" / "Brelk.Tov").string() +
                   "\"}");

    Bundle::PruneCore(paths, versions / in_use, false);
    EXPECT_EQ(names_in(versions), (std::vector<std::string>{in_use, registered, "not-a-version"}));
}

TEST_F(BundleTest, StageFoldersGoWhenStaleAndAllOfThemWhenStaging) {
    const fs::path young = versions / (".stage-" + std::string(kStageId));
    // Replaces the last digit, giving a second valid stage name.
    const fs::path old = versions / (".stage-" + std::string(kStageId.substr(0, 31)) + "0");
    write_text(young / "host" / "brelk-tov-host", "x");
    write_text(old / "host" / "brelk-tov-host", "x");
    // The age is set after the files are written, because creating an entry in a folder renews
    // that folder's write time.
    set_age(young, std::chrono::minutes(4));
    set_age(old, std::chrono::minutes(6));
    // Four minutes is still young and six is stale, so another process has time to finish its
    // copy. With the flag set, age no longer counts, but the name must still be a stage name.
    EXPECT_FALSE(Bundle::IsStaleStage(young, false));
    EXPECT_TRUE(Bundle::IsStaleStage(old, false));
    EXPECT_TRUE(Bundle::IsStaleStage(young, true));
    EXPECT_FALSE(Bundle::IsStaleStage(versions / "AAAAAAAAAAAAAAAAAAAAAAAA", true));

    Bundle::PruneCore(paths, versions / "none", false);
    EXPECT_TRUE(fs::exists(young));
    EXPECT_FALSE(fs::exists(old));

    // The prune removed this folder, so it is made again and aged again. Staging must then remove
    // the young one as well, leaving just the new version.
    write_text(old / "host" / "brelk-tov-host", "x");
    set_age(old, std::chrono::minutes(6));
    const auto staged = Bundle::Stage(bundle, paths, token);
    ASSERT_TRUE(staged);
    EXPECT_EQ(names_in(versions), std::vector<std::string>{staged->filename().string()});
}

// Links sit in three places: deep inside an unused copy, at its top, and in a stage folder.
// Removing those folders must delete the links and leave the folder they point to intact.
TEST_F(BundleTest, PruningRemovesLinksAsLinksAndNeverFollowsThem) {
    write_text(tmp / "precious" / "keep.txt", "keep");
    const fs::path unused = versions / "CCCCCCCCCCCCCCCCCCCCCCCC";
    write_text(unused / "host" / "brelk-tov-host", "x");
    fs::create_directory_symlink(tmp / "precious", unused / "host" / "linked-folder");
    fs::create_symlink(tmp / "precious" / "keep.txt", unused / "linked-file");
    const fs::path stage = versions / (".stage-" + std::string(kStageId));
    fs::create_directories(stage);
    fs::create_directory_symlink(tmp / "precious", stage / "linked");
    // A link in versions itself is left alone, even with a version's name.
    fs::create_directory_symlink(tmp / "precious", versions / "DDDDDDDDDDDDDDDDDDDDDDDD");

    Bundle::PruneCore(paths, versions / "AAAAAAAAAAAAAAAAAAAAAAAA", true);
    EXPECT_EQ(names_in(versions), std::vector<std::string>{"DDDDDDDDDDDDDDDDDDDDDDDD"});
    EXPECT_EQ(read_text(tmp / "precious" / "keep.txt"), "keep");
}

// A prune needs both the host lock and the connect lock. Holding either one makes it return
// without removing anything, even for a copy that is clearly unused.
TEST_F(BundleTest, APruneWaitsForNothingAndLeavesAllWhileAHostHoldsItsLock) {
    const fs::path unused = versions / "CCCCCCCCCCCCCCCCCCCCCCCC";
    write_text(unused / "file", "x");
    auto host = platform::FileLock::try_lock(data / "host.lock");
    ASSERT_TRUE(host);
    Bundle::PruneCore(paths, versions / "none", true);
    EXPECT_TRUE(fs::exists(unused));
    host->release();

    auto connect = platform::FileLock::try_lock(data / "connect.lock");
    ASSERT_TRUE(connect);
    Bundle::PruneCore(paths, versions / "none", true);
    EXPECT_TRUE(fs::exists(unused));
    connect->release();

    // With both locks free, the same call removes the copy, so it was the locks that kept it
    // before.
    Bundle::PruneCore(paths, versions / "none", true);
    EXPECT_FALSE(fs::exists(unused));
}

// A version has exactly 24 hexadecimal digits in either case; 23 digits or a G fail. A stage name
// is the prefix and 32 digits. The last sample has the right total length, 39, but lacks the dot,
// so a check of the length alone would not do.
TEST(BundleNamesTest, VersionAndStageNames) {
    EXPECT_TRUE(Bundle::IsVersion("0123456789abcdefABCDEF01"));
    EXPECT_FALSE(Bundle::IsVersion("0123456789abcdefABCDEF0"));
    EXPECT_FALSE(Bundle::IsVersion("0123456789abcdefABCDEF0G"));
    EXPECT_TRUE(Bundle::IsStageName(".stage-0123456789abcdef0123456789ABCDEF"));
    EXPECT_FALSE(Bundle::IsStageName(".stage-0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(Bundle::IsStageName("stage-0123456789abcdef0123456789abcdef0"));
}

}  // namespace
}  // namespace brelk::desktop
