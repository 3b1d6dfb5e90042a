/*
 * Checks that a map of secrets is kept encrypted in one file of the data folder, and that an older
 * plain JSON file is taken over into it. The fixture builds its store handle anew on each call
 * from a data folder and a per-user key folder, so a save and a later load share only what is on
 * disk. Loading is also what migrates: it reads the plain file, seals its entries and then deletes
 * it. The failure cases check that neither file is lost or overwritten when sealing or opening
 * does not work.
 */
#include "brelk/tov_host/base/portable_secrets.hpp"

#include <gtest/gtest.h>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

class PortableSecretsTest : public ::testing::Test {
  protected:
    fs::path data() const { return tmp_.path() / "data"; }
    // Each user name has its own key folder, so secrets("other") and secrets("me") work on the
    // same data file with different keys.
    platform::DataProtector protector(const char* user = "me") const {
        return platform::DataProtector(tmp_.path() / "keys" / user);
    }
    base::PortableSecrets secrets(const char* user = "me") const {
        return base::portable_secrets_dir(data(), protector(user));
    }
    fs::path dat() const { return base::secrets_dat_path(data()); }
    fs::path legacy() const { return base::legacy_secrets_json_path(data()); }

    TempDir tmp_{"tov-portable"};
};

TEST_F(PortableSecretsTest, SavesSealedUnderTheOneEntryAndNeverWritesPlainText) {
    const std::string map = R"({"0123456789abcdef0123456789abcdef":"sk-portable-secret"})";
    ASSERT_TRUE(base::save_portable_secrets(secrets(), map));
    EXPECT_FALSE(fs::exists(legacy()));
    // Readable and writable by the owner alone.
    EXPECT_EQ(test_support::mode_of(dat()), 0600u);
    EXPECT_EQ(read_text(dat()).find("sk-portable-secret"), std::string::npos);
    EXPECT_EQ(secrets().store->list_names().value(), std::vector<std::string>{"tov-portable"});
    EXPECT_EQ(base::load_portable_secrets(secrets()).value(),
              (base::SecretMap{{"0123456789abcdef0123456789abcdef", "sk-portable-secret"}}));
}

TEST_F(PortableSecretsTest, MissingStoreIsEmpty) {
    EXPECT_TRUE(base::load_portable_secrets(secrets()).value().empty());
    // Loading from nothing is no error, and it must not create the data folder as a side effect.
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(PortableSecretsTest, ALegacyPlainFileIsMigratedOnceAndDeleted) {
    fs::create_directories(data());
    // The value of "skip" is a number; entries that are not strings are dropped while the rest are
    // kept.
    write_text(legacy(), R"({"a":"legacy-key","skip":1})");
    EXPECT_EQ(base::load_portable_secrets(secrets()).value(),
              (base::SecretMap{{"a", "legacy-key"}}));
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_EQ(read_text(dat()).find("legacy-key"), std::string::npos);
    // The plain file is gone by now, so this second load can only be answered from the sealed
    // store.
    EXPECT_EQ(base::load_portable_secrets(secrets()).value(),
              (base::SecretMap{{"a", "legacy-key"}}));
}

TEST_F(PortableSecretsTest, ALegacyFileThatIsNotAnObjectReadsEmpty) {
    fs::create_directories(data());
    // Broken JSON, an array and a null: two of the three parse, but none is an object. The file is
    // deleted after each, so the loop writes it again.
    for (const std::string_view text : {"{not json", "[\"a\"]", "null"}) {
        write_text(legacy(), text);
        EXPECT_TRUE(base::load_portable_secrets(secrets()).value().empty()) << text;
        EXPECT_FALSE(fs::exists(legacy()));
    }
}

TEST_F(PortableSecretsTest, TheLegacyFileStaysWhenSealingFails) {
    fs::create_directories(data());
    write_text(legacy(), R"({"a":"k"})");
    fs::create_directories(tmp_.path() / "open");
    fs::permissions(tmp_.path() / "open", fs::perms::all);  // a key folder others may read
    auto unsafe = base::portable_secrets_dir(data(), platform::DataProtector(tmp_.path() / "open"));
    // The keys stay usable although they could not be sealed. Deleting the plain file at this
    // point would lose the only copy.
    EXPECT_EQ(base::load_portable_secrets(unsafe).value(), (base::SecretMap{{"a", "k"}}));
    EXPECT_TRUE(fs::exists(legacy()));
    // A direct save has no plain file to fall back on and must report the failure, again without
    // touching the old file.
    EXPECT_FALSE(base::save_portable_secrets(unsafe, "{}"));
    EXPECT_EQ(read_text(legacy()), R"({"a":"k"})");
}

TEST_F(PortableSecretsTest, AStoreOfAnotherKeyIsReportedCorruptAndLeftAlone) {
    // Sealed with the key of "other" and then loaded as "me".
    ASSERT_TRUE(base::save_portable_secrets(secrets("other"), R"({"a":"1"})"));
    const std::string before = read_text(dat());
    auto loaded = base::load_portable_secrets(secrets());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, tov::SecretErrorKind::Corrupt);
    EXPECT_EQ(loaded.error().message,
              "secret store is corrupt or was encrypted under a different user/machine: " +
                  dat().string());

    write_text(legacy(), R"({"b":"2"})");  // a migration cannot replace it either
    // The result is still Corrupt, not the map with "b": the entries of the plain file are not
    // used while the store cannot be opened, and both files stay as they were.
    loaded = base::load_portable_secrets(secrets());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, tov::SecretErrorKind::Corrupt);
    EXPECT_TRUE(fs::exists(legacy()));
    EXPECT_EQ(read_text(dat()), before);
}

TEST_F(PortableSecretsTest, AnEntryThatIsNotAMapIsCorrupt) {
    // Written through the store itself, so the entry is sealed correctly and decrypts. Only its
    // shape, an array instead of an object, makes the load fail.
    ASSERT_TRUE(secrets().store->set("tov-portable", "[1,2]"));
    auto loaded = base::load_portable_secrets(secrets());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, tov::SecretErrorKind::Corrupt);
}

}  // namespace
}  // namespace brelk::host
