/*
 * Exercises an encrypted file of named secrets: storing, reading, listing and removing, the file's
 * permissions and default location, and the errors given when it cannot be used. The fixture keeps
 * the file and the protection keys under one temporary root, and choosing another user name
 * selects another key folder. Tests often open a second store on the same file, which shows that a
 * change reached the disk. Some write through the protection layer directly to produce contents
 * the store itself would not write.
 */
#include "brelk/tov_contracts/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "brelk/secrets/credential_store.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::tov {
namespace {

namespace fs = std::filesystem;

// Just the fixed start of the message; what follows the colon is left open, so tests compare with
// starts_with.
constexpr std::string_view kCorruptText =
    "secret store is corrupt or was encrypted under a different user/machine: ";

class SecretStoreTest : public ::testing::Test {
  protected:
    fs::path file() const { return root_ / "Brelk" / "secrets.dat"; }
    platform::DataProtector protector(const char* user = "me") const {
        return platform::DataProtector(root_ / "keys" / user);
    }
    // Each call opens the file anew, so a value read through a new store does not come from the
    // state of an earlier one.
    std::shared_ptr<PlatformSecretStore> store(const char* user = "me") const {
        return PlatformSecretStore::open(file(), protector(user));
    }
    std::string raw() const { return test_support::read_text(file()); }

    // Must stay declared before root_, because members are initialised in declaration order and
    // root_ takes its path from here.
    test_support::TempDir tmp_{"brelk-secret-store"};
    const fs::path root_ = tmp_.path();
};

TEST_F(SecretStoreTest, MissingFileReadsEmptyAndOnlySetCreatesIt) {
    auto s = store();
    EXPECT_EQ(s->get("tov-portable").value(), std::nullopt);
    EXPECT_TRUE(s->list_names().value().empty());
    EXPECT_FALSE(s->remove("tov-portable").value());
    // Neither reading, listing nor removing a missing name may create even the folder.
    EXPECT_FALSE(fs::exists(file().parent_path()));

    ASSERT_TRUE(s->set("b", "2"));
    ASSERT_TRUE(s->set("a", "1"));
    // Names come back sorted, although "b" was stored first.
    EXPECT_EQ(s->list_names().value(), (std::vector<std::string>{"a", "b"}));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; the file is for its owner alone,
    // and so is its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(s->remove("a").value());
    EXPECT_EQ(store()->get("a").value(), std::nullopt);
    EXPECT_EQ(store()->get("b").value(), "2");
}

TEST_F(SecretStoreTest, ValuesNeverLieInTheFileInClear) {
    const std::string key = "sk-live-0123456789abcdef";
    ASSERT_TRUE(store()->set(secret_name_for_connection("0123456789abcdef0123456789abcdef"), key));
    EXPECT_EQ(raw().find(key), std::string::npos);
    // The names are hidden as well as the values, so the file does not reveal which connections
    // have a secret.
    EXPECT_EQ(raw().find("tov-connection-"), std::string::npos);
    EXPECT_EQ(store()->get("tov-connection-0123456789abcdef0123456789abcdef").value(), key);
}

TEST_F(SecretStoreTest, BlankNamesAreRefusedAndSurroundingBlanksKept) {
    auto s = store();
    ASSERT_TRUE(s->set("keep", "v"));
    const std::string before = raw();
    for (const std::string_view name : {"", "   ", "\t\n", "\u3000"}) {
        auto r = s->set(name, "x");
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, SecretErrorKind::InvalidName);
        EXPECT_EQ(r.error().message, "secret name must be non-empty");
    }
    // Identical bytes show that a refused name does not cause even a rewrite with the same
    // contents.
    EXPECT_EQ(raw(), before);
    ASSERT_TRUE(s->set(" padded ", "v2"));
    EXPECT_EQ(s->get(" padded ").value(), "v2");
    EXPECT_EQ(s->get("padded").value(), std::nullopt);
}

TEST_F(SecretStoreTest, AStoreSealedUnderAnotherKeyFailsEveryOperationAsCorrupt) {
    ASSERT_TRUE(store("someone-else")->set("a", "1"));
    const std::string before = raw();
    auto s = store("me");
    const auto expect_corrupt = [&](const SecretError& e) {
        EXPECT_EQ(e.kind, SecretErrorKind::Corrupt);
        EXPECT_TRUE(e.message.starts_with(kCorruptText)) << e.message;
    };
    expect_corrupt(s->get("a").error());
    expect_corrupt(s->list_names().error());
    expect_corrupt(s->remove("a").error());
    // Even set has to read the old contents first; replacing them unread would destroy secrets
    // that the other key can still open.
    expect_corrupt(s->set("b", "2").error());
    EXPECT_EQ(raw(), before);  // never overwritten
}

TEST_F(SecretStoreTest, PlaintextNullIsAnEmptyStoreAndOtherShapesAreCorrupt) {
    // Writing through ProtectedFile seals the text with the right key, so decryption succeeds and
    // the JSON shape alone decides the outcome.
    ASSERT_TRUE(platform::ProtectedFile(protector(), file()).write("null"));
    EXPECT_TRUE(store()->list_names().value().empty());
    // An array, a value that is not a string, broken JSON and a bare string: the root must be an
    // object of strings or null.
    for (const std::string_view plain : {"[1]", "{\"a\":1}", "{bad", "\"text\""}) {
        ASSERT_TRUE(platform::ProtectedFile(protector(), file()).write(plain));
        auto r = store()->get("a");
        ASSERT_FALSE(r) << plain;
        EXPECT_EQ(r.error().kind, SecretErrorKind::Corrupt) << plain;
    }
}

TEST_F(SecretStoreTest, TheAgentsStoreReadsWhatTheHostWroteAndTheOtherWayRound) {
    ASSERT_TRUE(store()->set("host-secret", "h"));
    // Both stores share the path and the key folder, so a change to the file format on one side
    // breaks the other.
    auto agent = secrets::CredentialStore::open(file(), protector());
    EXPECT_EQ(agent->get("host-secret").value(), "h");
    ASSERT_TRUE(agent->set("agent-secret", "a"));
    EXPECT_EQ(store()->get("agent-secret").value(), "a");
}

TEST_F(SecretStoreTest, DefaultLocationFollowsTheUsersDataFolder) {
    // Stands in for the process environment; an unset variable gives nullopt, which differs from
    // one set to an empty string.
    const auto env = [](std::map<std::string, std::string> vars) {
        return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(default_secret_store_path(env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}})),
              fs::path("/x/data/Brelk/secrets.dat"));
    // A relative or empty XDG_DATA_HOME is ignored in favour of .local/share under HOME.
    EXPECT_EQ(default_secret_store_path(env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}})),
              fs::path("/h/.local/share/Brelk/secrets.dat"));
    EXPECT_EQ(default_secret_store_path(env({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}})),
              fs::path("/h/.local/share/Brelk/secrets.dat"));
    EXPECT_EQ(default_secret_store_path(env({})), std::nullopt);

    // An empty HOME counts as no location. Creation still returns a store object, and the failure
    // shows up in each operation as Unavailable.
    auto none = PlatformSecretStore::create(env({{"HOME", ""}}));
    EXPECT_EQ(none->path(), std::nullopt);
    for (const auto& error : {none->get("a").error(), none->set("a", "b").error(),
                              none->remove("a").error(), none->list_names().error()}) {
        EXPECT_EQ(error.kind, SecretErrorKind::Unavailable);
        EXPECT_EQ(error.message, "no OS secret store available on this platform");
    }

    auto created = PlatformSecretStore::create(env({{"XDG_DATA_HOME", root_.string()}}));
    EXPECT_EQ(created->path(), file());
}

}  // namespace
}  // namespace brelk::tov
