/*
 * Runs the secret store against real files in a temporary folder, covering round trips, absent and
 * empty files, deletion, foreign keys, failed reads and writes, and the choice of path. The
 * fixture gives each test a fresh folder and a store with its own key folder, so no test depends
 * on another. Failures are checked by their exact message where the path is known.
 */
#include "brelk/desktop/platform_secret_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

class SecretStoreTest : public ::testing::Test {
  protected:
    // Must stay the first member: file and store are initialised from it, and it is destroyed
    // after them.
    TempDir tmp;
    // The Brelk folder does not exist yet, so the first Save has to create it.
    fs::path file = tmp / "Brelk" / "secrets.dat";
    std::shared_ptr<IPlatformSecretStore> store =
        PlatformSecretStore::Open(file, platform::DataProtector(tmp / "keys"));
};

TEST_F(SecretStoreTest, SavesSealedPrivateFileAndLoadsItBack) {
    const SecretMap secrets = {{"tov-connection-a", "sk-visible-never"}, {"Other", "x"}};
    ASSERT_TRUE(store->Save(secrets));
    EXPECT_EQ(test_support::mode_of(file), 0600u);
    const std::string raw = read_text(file);
    // Both the value and the name are searched for, since names must not be readable in the file
    // either.
    EXPECT_EQ(raw.find("sk-visible-never"), std::string::npos);
    EXPECT_EQ(raw.find("tov-connection-a"), std::string::npos);
    EXPECT_EQ(store->Load(), secrets);
    // Another store object over the same file sees it too.
    EXPECT_EQ(PlatformSecretStore::Open(file, platform::DataProtector(tmp / "keys"))->Load(),
              secrets);
    // The keys lie in a sibling folder, so secrets.dat is the only entry expected here.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left
}

TEST_F(SecretStoreTest, MissingAndEmptyFilesAreEmptyMaps) {
    EXPECT_EQ(store->Load(), SecretMap());
    auto removed = store->Delete("tov-connection-x");
    // The result itself is true when the call worked; the value inside says whether the name
    // existed.
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(fs::exists(file));  // nothing written
    fs::create_directories(file.parent_path());
    write_text(file, "");
    EXPECT_EQ(store->Load(), SecretMap());
}

TEST_F(SecretStoreTest, DeletingTheLastEntryLeavesAnEmptySealedMap) {
    ASSERT_TRUE(store->Save({{"tov-connection-a", "k"}}));
    const auto before = fs::last_write_time(file);
    auto missing = store->Delete("tov-connection-b");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    // An unchanged write time shows that deleting an unknown name did not rewrite the file.
    EXPECT_EQ(fs::last_write_time(file), before);
    auto removed = store->Delete("tov-connection-a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(fs::exists(file));
    // An emptied store is still a sealed document with content, unlike the zero-byte file of the
    // previous test, yet both load as an empty map.
    EXPECT_GT(fs::file_size(file), 0u);
    EXPECT_EQ(store->Load(), SecretMap());
}

TEST_F(SecretStoreTest, AFileSealedUnderAnotherKeyIsCorrupt) {
    // Same file, different key folder: the fixture's store cannot unseal what this one writes.
    ASSERT_TRUE(PlatformSecretStore::Open(file, platform::DataProtector(tmp / "other-keys"))
                    ->Save({{"a", "b"}}));
    const std::string expected =
        "secret store is corrupt or was encrypted under a different user/machine: " + file.string();
    auto loaded = store->Load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message, expected);
    EXPECT_EQ(loaded.error().Path, file.string());
    // Delete has to load first, so it fails with the same error and never reaches the save.
    auto removed = store->Delete("a");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Message, expected);
    // Plain text gives the same message as a foreign key; the two cases are not told apart.
    write_text(file, "not sealed at all");
    EXPECT_EQ(store->Load().error().Message, expected);
}

TEST_F(SecretStoreTest, UnreadableAndUnwritableFilesSayWhich) {
    fs::create_directories(file);  // a folder where the file should be
    auto loaded = store->Load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message, "could not read secret store: " + file.string());
    fs::create_directories(file / "inside");
    // Save does not load first, so the failure is reported as a write and not as a read.
    auto saved = store->Save({{"a", "b"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message, "could not write secret store: " + file.string());
}

TEST(PlatformSecretStorePath, IsTheUsersStore) {
    TempDir tmp;
    // Answers for one variable only, which places the store under the temporary folder.
    const auto env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_DATA_HOME") return tmp.path().string();
        return std::nullopt;
    };
    auto store = PlatformSecretStore::Create(env);
    EXPECT_EQ(store->Load(), SecretMap());
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto unavailable = PlatformSecretStore::Create(none)->Load();
    ASSERT_FALSE(unavailable);
    // Searching back from position 0 can match only at the start, so this tests the prefix alone.
    EXPECT_EQ(unavailable.error().Message.rfind("could not read secret store: ", 0), 0u);
}

}  // namespace
}  // namespace brelk::desktop
