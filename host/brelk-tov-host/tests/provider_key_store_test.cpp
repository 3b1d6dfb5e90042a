#include "brelk/tov_host/providers/provider_key_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "connections_test_support.hpp"

namespace brelk::host {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::read_text;
using test_support::write_text;

class PortableKeyStoreTest : public ConnectionsFixture {
  protected:
    fs::path dat() const { return data() / "secrets.dat"; }
    fs::path legacy() const { return data() / "secrets.json"; }
};

TEST_F(PortableKeyStoreTest, KeysAreSealedInSecretsDatAndReadBack) {
    auto keys = portable_keys();
    EXPECT_EQ(keys->get(slot('a')), std::nullopt);
    ASSERT_TRUE(keys->set(slot('a'), "sk-a"));
    ASSERT_TRUE(keys->set(slot('b'), "sk-b"));
    EXPECT_EQ(portable_keys()->get(slot('a')), "sk-a");
    EXPECT_EQ(names_in_data(), std::vector<std::string>{"secrets.dat"});
    EXPECT_EQ(test_support::mode_of(dat()), 0600u);
    EXPECT_EQ(read_text(dat()).find("sk-a"), std::string::npos);
    EXPECT_FALSE(keys->plain_storage());
}

TEST_F(PortableKeyStoreTest, RemovingAnAbsentSlotWritesNothingAndTheLastKeyDeletesTheFiles) {
    auto keys = portable_keys();
    ASSERT_TRUE(keys->set(slot('a'), "sk-a"));
    const auto written = fs::last_write_time(dat());
    const std::string before = read_text(dat());
    ASSERT_TRUE(keys->set(slot('b'), std::nullopt));
    EXPECT_EQ(read_text(dat()), before);
    EXPECT_EQ(fs::last_write_time(dat()), written);
    ASSERT_TRUE(keys->set(slot('a'), std::nullopt));
    EXPECT_TRUE(names_in_data().empty());
}

TEST_F(PortableKeyStoreTest, ALegacyPlainFileIsMigratedOnFirstUseAndPlainStorageEnds) {
    fs::create_directories(data());
    write_text(legacy(), R"({")" + slot('a') + R"(":"sk-legacy"})");
    auto keys = portable_keys();
    EXPECT_TRUE(keys->plain_storage());
    EXPECT_EQ(keys->get(slot('a')), "sk-legacy");
    EXPECT_FALSE(keys->plain_storage());
    EXPECT_EQ(names_in_data(), std::vector<std::string>{"secrets.dat"});
    EXPECT_EQ(read_text(dat()).find("sk-legacy"), std::string::npos);
}

TEST_F(PortableKeyStoreTest, ALegacyFileThatIsNotJsonReadsEmpty) {
    fs::create_directories(data());
    write_text(legacy(), "{not json");
    EXPECT_EQ(portable_keys()->get(slot('a')), std::nullopt);
    EXPECT_FALSE(fs::exists(legacy()));
}

TEST_F(PortableKeyStoreTest, AStoreOfAnotherKeyIsSetAsideReportedAndNeverOverwritten) {
    {
        providers::PortableKeyStore other(data(),
                                          platform::DataProtector(tmp_.path() / "other-keys"));
        ASSERT_TRUE(other.set(slot('a'), "sk-other"));
    }
    const std::string sealed = read_text(dat());
    auto keys = portable_keys();
    EXPECT_EQ(keys->get(slot('a')), std::nullopt);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].first, "storage-recover");
    EXPECT_EQ(reports_[0].second,
              "secret store is corrupt or was encrypted under a different user/machine: " +
                  dat().string());
    const auto names = names_in_data();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(secrets\.dat\.corrupt-\d{14}-[0-9a-f]{8})")));
    EXPECT_EQ(read_text(data() / names[0]), sealed);

    ASSERT_TRUE(keys->set(slot('b'), "sk-b"));  // a new store beside the one set aside
    EXPECT_EQ(read_text(data() / names[0]), sealed);
    EXPECT_EQ(keys->get(slot('b')), "sk-b");
    EXPECT_EQ(names_in_data().size(), 2u);
}

TEST_F(PortableKeyStoreTest, AFailedSealedWriteFailsTheChangeAndWritesNoPlainFile) {
    fs::create_directories(tmp_.path() / "open");
    fs::permissions(tmp_.path() / "open", fs::perms::all);  // a key folder others may read
    providers::PortableKeyStore keys(data(), platform::DataProtector(tmp_.path() / "open"));
    auto ok = keys.set(slot('a'), "sk-refused");
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message.find("sk-refused"), std::string::npos);
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_FALSE(fs::exists(dat()));
    EXPECT_FALSE(keys.plain_storage());
}

TEST_F(PortableKeyStoreTest, TheProfileStoreKeepsEachKeyAsATovConnectionEntry) {
    auto store = tov::PlatformSecretStore::open(tmp_.path() / "Brelk" / "secrets.dat",
                                                platform::DataProtector(tmp_.path() / "keys"));
    providers::PlatformKeyStore keys(store);
    ASSERT_TRUE(keys.set(slot('a'), "sk-a"));
    EXPECT_EQ(store->list_names().value(), std::vector<std::string>{"tov-connection-" + slot('a')});
    EXPECT_EQ(keys.get(slot('a')), "sk-a");
    ASSERT_TRUE(keys.set(slot('a'), std::nullopt));
    EXPECT_EQ(keys.get(slot('a')), std::nullopt);
    EXPECT_FALSE(keys.plain_storage());
}

TEST_F(PortableKeyStoreTest, TheDefaultStoreSealsWithTheUsersKeyUnderHome) {
    const fs::path home = tmp_.path() / "home";
    fs::create_directories(home);
    // The environment is changed in a child of its own, never in the test process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", home.c_str(), 1);
        providers::PortableKeyStore keys(data());
        const bool ok =
            keys.set(slot('a'), "sk-home").has_value() && keys.get(slot('a')) == "sk-home";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const fs::path key_file = home / ".local/share/brelk/protection.key";
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_EQ(test_support::mode_of(key_file), 0600u);
    EXPECT_EQ(test_support::mode_of(key_file.parent_path()), 0700u);
    // Another key does not open it: the store sealed under HOME's key is set aside.
    EXPECT_EQ(portable_keys()->get(slot('a')), std::nullopt);
    EXPECT_EQ(reports_.size(), 1u);
}

TEST(MemoryKeyStore, HoldsKeysUntilRemoved) {
    providers::MemoryKeyStore keys;
    ASSERT_TRUE(keys.set("s", "k"));
    EXPECT_EQ(keys.get("s"), "k");
    ASSERT_TRUE(keys.set("s", std::nullopt));
    ASSERT_TRUE(keys.set("s", std::nullopt));
    EXPECT_EQ(keys.get("s"), std::nullopt);
    EXPECT_FALSE(keys.plain_storage());
}

}  // namespace
}  // namespace brelk::host
