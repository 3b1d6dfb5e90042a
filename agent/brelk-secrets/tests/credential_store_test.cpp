/*
 * Checks the credential store end to end on real files in a temporary folder. The fixture opens
 * stores with a protector tied to a key folder under that root, and can also go round the store to
 * read its bytes, plant raw ones or seal a chosen plain text. With these the tests tell an empty
 * store from corrupt content, failed reads and writes, and key trouble, and pin the error kinds
 * and texts.
 */
#include "brelk/secrets/credential_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::secrets {
namespace {

namespace fs = std::filesystem;

class CredentialStoreTest : public ::testing::Test {
  protected:
    // The parent folder does not exist at first, so a successful set also shows that writing
    // creates it.
    fs::path file() const { return root_ / "chatgpt" / "accounts.dat"; }
    // Each user name selects its own key folder, so "me" and "someone-else" act as two users on
    // one file. Protectors built separately for the same name must open each other's data.
    platform::DataProtector protector(const char* user = "me") const {
        return platform::DataProtector(root_ / user);
    }
    std::shared_ptr<CredentialStore> store(const char* user = "me") const {
        return CredentialStore::open(file(), protector(user));
    }
    std::string raw() const { return test_support::read_text(file()); }
    void write_raw(const std::string& bytes) const {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // ASSERT_TRUE needs a function returning void; a failure leaves seal, not the calling test.
    void seal(const std::string& plain) const {
        ASSERT_TRUE(platform::ProtectedFile(protector(), file()).write(plain));
    }

    test_support::TempDir tmp_{"brelk-cs"};
    // Declared after tmp_ because it is initialized from it.
    const fs::path root_ = tmp_.path();
};

TEST_F(CredentialStoreTest, MissingFileIsEmptyAndReadsCreateNothing) {
    auto s = store();
    EXPECT_EQ(s->get("chatgpt").value(), std::nullopt);
    EXPECT_TRUE(s->list().value().empty());
    // value() is needed: the result itself is a success, and the false inside says that nothing
    // was removed.
    EXPECT_FALSE(s->remove("chatgpt").value());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(CredentialStoreTest, ZeroByteFileIsEmpty) {
    write_raw("");
    EXPECT_EQ(store()->get("x").value(), std::nullopt);
    EXPECT_TRUE(store()->list().value().empty());
}

TEST_F(CredentialStoreTest, SetGetListRemoveAcrossStoreObjects) {
    auto a = store();
    ASSERT_TRUE(a->set("zeta", "1"));
    ASSERT_TRUE(a->set("alpha", "secret-token"));
    // Setting an existing name replaces its value, so alpha must appear once in the list below.
    ASSERT_TRUE(a->set("alpha", "secret-token-2"));
    auto b = store();
    EXPECT_EQ(b->get("alpha").value(), "secret-token-2");
    // zeta was stored first, so this order comes from sorting and not from insertion.
    EXPECT_EQ(b->list().value(), (std::vector<std::string>{"alpha", "zeta"}));
    // The searched text is the start of both alpha values, so one search covers the old and the
    // new one.
    EXPECT_EQ(raw().find("secret-token"), std::string::npos);
    EXPECT_TRUE(b->remove("zeta").value());
    // Store a was opened before b removed zeta; it sees the removal because it reads the file
    // again.
    EXPECT_EQ(a->list().value(), (std::vector<std::string>{"alpha"}));
    // Plain text form: compact, names in byte order.
    auto plain = platform::ProtectedFile(protector(), file()).read();
    ASSERT_TRUE(plain && plain->has_value());
    EXPECT_EQ((*plain)->view(), R"({"alpha":"secret-token-2"})");
}

TEST_F(CredentialStoreTest, BlankNamesAreRefusedWithoutTouchingTheFile) {
    auto s = store();
    // The last name is a single three-byte white space character, which a check for ASCII blanks
    // alone would accept.
    for (const char* name : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
        auto r = s->set(name, "v");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, SecretStoreErrorKind::InvalidName);
        EXPECT_EQ(r.error().message, "secret name must be non-empty");
    }
    EXPECT_FALSE(fs::exists(file()));
    // Leading space is part of the name, so " lead" and "lead" are different secrets.
    ASSERT_TRUE(s->set(" lead", "v"));
    EXPECT_EQ(s->list().value(), (std::vector<std::string>{" lead"}));
    EXPECT_EQ(s->get("lead").value(), std::nullopt);
}

TEST_F(CredentialStoreTest, NullPlainTextIsEmptyButOtherShapesAreCorrupt) {
    // Sealing with the right key gets past decryption, so what is tested here is the handling of
    // the JSON inside.
    seal("null");
    EXPECT_TRUE(store()->list().value().empty());
    const std::string corrupt_text =
        "secret store is corrupt or was encrypted under a different user/machine: " +
        file().string();
    // "[]" and the quoted text parse but are not objects, {"a":1} holds a value that is not text,
    // and "not json" fails to parse.
    for (const char* plain : {"[]", "{\"a\":1}", "not json", "\"text\""}) {
        seal(plain);
        auto r = store()->get("a");
        ASSERT_FALSE(r) << plain;
        EXPECT_EQ(r.error().kind, SecretStoreErrorKind::Corrupt) << plain;
        EXPECT_EQ(r.error().message, corrupt_text);
    }
}

TEST_F(CredentialStoreTest, FileOfAnotherUserOrDamagedIsCorrupt) {
    // The file is properly sealed, only under another key. The garbage written later was never
    // sealed, yet both must give the same kind.
    ASSERT_TRUE(store("someone-else")->set("chatgpt", "theirs"));
    auto r = store("me")->get("chatgpt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretStoreErrorKind::Corrupt);
    write_raw("garbage bytes that are not sealed");
    auto g = store("me")->list();
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind, SecretStoreErrorKind::Corrupt);
}

TEST_F(CredentialStoreTest, UnreadableFileIsAnIoError) {
    // The key folder is usable here, so the error comes from reading the path and not from the
    // protector.
    fs::create_directories(file());  // a folder where the file should be
    auto r = store()->get("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretStoreErrorKind::Io);
    EXPECT_EQ(r.error().message, "could not read secret store: " + file().string());
}

TEST_F(CredentialStoreTest, FailedWriteIsAnIoErrorAndKeepsTheOldFile) {
    // A store name so long that its temporary sibling cannot be created.
    const fs::path long_file = root_ / std::string(230, 'a');
    // Sealed by hand, because the store cannot write to a file with this name.
    auto blob = protector().protect(R"({"a":"1"})");
    ASSERT_TRUE(blob);
    std::ofstream(long_file, std::ios::binary) << *blob;
    auto s = CredentialStore::open(long_file, protector());
    // Shows that the long name can be read, so the failure below belongs to the write alone.
    EXPECT_EQ(s->get("a").value(), "1");
    auto r = s->set("b", "2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretStoreErrorKind::Io);
    EXPECT_EQ(r.error().message, "could not write secret store: " + long_file.string());
    // Only a is listed: the failed set neither damaged the old content nor left b behind.
    EXPECT_EQ(s->list().value(), (std::vector<std::string>{"a"}));
}

TEST_F(CredentialStoreTest, UnsafeKeyFolderFailsAsProtectionNotCorruption) {
    fs::create_directories(root_ / "open");
    // A key folder open to everyone is refused by the protector, which makes sealing fail before
    // any data is written.
    fs::permissions(root_ / "open", fs::perms::all);
    auto s = CredentialStore::open(file(), platform::DataProtector(root_ / "open"));
    auto r = s->set("a", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SecretStoreErrorKind::Protection);
    EXPECT_EQ(r.error().message, "could not encrypt secret store: " + file().string());
    // seal uses the "me" key folder, so a valid file now exists and the failing read can only be
    // due to the store's own protector.
    seal("{}");
    auto g = s->get("a");
    ASSERT_FALSE(g);
    // The file is sound, so load must not call it corrupt; it maps key trouble to Io.
    EXPECT_EQ(g.error().kind, SecretStoreErrorKind::Io);
}

}  // namespace
}  // namespace brelk::secrets
