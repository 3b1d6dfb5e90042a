/*
 * Checks how secrets are sealed at rest: DataProtector keeps a key file in a private folder and
 * seals text with it, and ProtectedFile stores one sealed text in a file through such a protector.
 * The first protect creates the key, and later calls and other protectors over the same folder
 * reuse it. The tests rely on the blob's layout: one leading byte, a 12-byte nonce, the ciphertext
 * and a 16-byte tag. A blob that does not open is Corrupt, an unfit key folder or key file is
 * Unavailable, and a write that cannot be completed is Io.
 */
#include "brelk/platform/protected_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "brelk/platform/random.hpp"
#include "brelk/test_support/temp_dir.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::TempDir;

TEST(DataProtector, RoundTripMakesPrivateKeyFolderAndKey) {
    TempDir tmp;
    // Neither folder level exists yet and the constructor is not asked to report anything; the
    // first protect has to create both.
    const DataProtector protector(tmp.path() / "nested" / "brelk");
    auto blob = protector.protect("{\"chatgpt\":\"secret value\"}");
    ASSERT_TRUE(blob) << blob.error().message;
    EXPECT_EQ(blob->find("secret value"), std::string::npos);

    auto plain = protector.unprotect(*blob);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->view(), "{\"chatgpt\":\"secret value\"}");

    EXPECT_EQ(mode_of(protector.key_folder()), 0700u);
    const fs::path key = protector.key_folder() / protection_key_file;
    EXPECT_EQ(mode_of(key), 0600u);
    // 32 bytes are the 256 bits that AES-256 takes as its key.
    EXPECT_EQ(fs::file_size(key), 32u);
    // Only the key remains in the folder: no temporary files.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(protector.key_folder()), fs::directory_iterator()), 1);
}

TEST(DataProtector, EmptyTextRoundTripsAndEachSealUsesAFreshNonce) {
    TempDir tmp;
    const DataProtector protector(tmp.path() / "keys");
    auto a = protector.protect("same text");
    auto b = protector.protect("same text");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Skips the leading byte and compares the nonces. Using one twice under the same key would
    // break GCM, both its secrecy and its proof against changes.
    EXPECT_NE(a->substr(1, 12), b->substr(1, 12));
    auto empty = protector.protect("");
    ASSERT_TRUE(empty);
    auto opened = protector.unprotect(*empty);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST(DataProtector, KeyIsCreatedOnceAndReused) {
    TempDir tmp;
    const DataProtector protector(tmp.path() / "keys");
    ASSERT_TRUE(protector.protect("x"));
    const auto key = test_support::read_text(protector.key_folder() / protection_key_file);
    ASSERT_TRUE(protector.protect("y"));
    // A key written anew would make every earlier blob unreadable, so its bytes must stay the
    // same.
    EXPECT_EQ(test_support::read_text(protector.key_folder() / protection_key_file), key);
    // A second protector over the same folder opens the first one's blobs.
    auto blob = protector.protect("shared");
    ASSERT_TRUE(blob);
    auto opened = DataProtector(tmp.path() / "keys").unprotect(*blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), "shared");
}

TEST(DataProtector, AnyChangedByteReadsAsCorrupt) {
    TempDir tmp;
    const DataProtector protector(tmp.path() / "keys");
    auto blob = protector.protect("payload of some length");
    ASSERT_TRUE(blob);
    // The text has 22 characters, so the blob has 51 bytes, and the loop touches the leading byte,
    // the nonce, the ciphertext and the tag in turn. Flipping the lowest bit guarantees that the
    // byte really differs.
    for (std::size_t i = 0; i < blob->size(); ++i) {
        std::string changed = *blob;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        auto opened = protector.unprotect(changed);
        ASSERT_FALSE(opened) << "byte " << i;
        EXPECT_EQ(opened.error().kind, ProtectErrorKind::Corrupt) << "byte " << i;
    }
    // 20 bytes are fewer than the 29 that even an empty text needs, so the length has to be
    // checked before the parts are cut out.
    auto truncated = protector.unprotect(blob->substr(0, 20));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind, ProtectErrorKind::Corrupt);
}

TEST(DataProtector, BlobOfAnotherKeyReadsAsCorrupt) {
    TempDir tmp;
    auto blob = DataProtector(tmp.path() / "alice").protect("hers");
    ASSERT_TRUE(blob);
    auto other = DataProtector(tmp.path() / "bob");
    // Gives the second folder a key of its own first, so that the failure below comes from a wrong
    // key and not from a missing one.
    ASSERT_TRUE(other.protect("his"));
    auto opened = other.unprotect(*blob);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ProtectErrorKind::Corrupt);
    // A user without any key yet cannot open it either, and gets no key made by reading.
    auto fresh = DataProtector(tmp.path() / "carol").unprotect(*blob);
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().kind, ProtectErrorKind::Corrupt);
    EXPECT_FALSE(fs::exists(tmp.path() / "carol"));
}

// Opens a blob by hand with the key file, to show the label is associated data
// and the key is the file's bytes.
bool open_by_hand(const std::string& key, const std::string& blob, std::string_view aad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    // 29 is 1 + 12 + 16 for the leading byte, nonce and tag; the sealed "text" has 33 bytes, which
    // leaves 4. The blob must have at least 29 bytes, since the subtraction is unsigned.
    const std::size_t n = blob.size() - 29;
    std::vector<unsigned char> out(n + 1);
    // The tag follows the ciphertext, at offset 17 for a 4-byte text. It is copied because the
    // ctrl call below takes a pointer to non-const data.
    std::vector<unsigned char> tag(b + 13 + n, b + 13 + n + 16);
    int len = 0;
    // The nonce starts behind the leading byte. Its length is not set, because 12 bytes is the
    // default for GCM.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), b + 1) == 1;
    // Associated data goes in with a null output buffer and before the ciphertext; it is covered
    // by the tag but not encrypted.
    if (!aad.empty())
        ok = ok && EVP_DecryptUpdate(ctx, nullptr, &len,
                                     reinterpret_cast<const unsigned char*>(aad.data()),
                                     static_cast<int>(aad.size())) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, out.data(), &len, b + 13, static_cast<int>(n)) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    // Only this step compares the tag, so what was decrypted above proves nothing until it
    // succeeds. Since the steps are chained through ok, the context is freed after a failure too.
    ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

TEST(DataProtector, LabelIsAssociatedDataNotTheKey) {
    TempDir tmp;
    const DataProtector protector(tmp.path() / "keys");
    auto blob = protector.protect("text");
    ASSERT_TRUE(blob);
    const auto key = test_support::read_text(protector.key_folder() / protection_key_file);
    EXPECT_TRUE(open_by_hand(key, *blob, protection_label));
    // With the right key, a missing or different label still fails, so changing protection_label
    // would make existing blobs unreadable.
    EXPECT_FALSE(open_by_hand(key, *blob, ""));
    EXPECT_FALSE(open_by_hand(key, *blob, "brelk-secret-store-2"));
}

TEST(DataProtector, UnsafeKeyFolderOrKeyFileIsRefused) {
    TempDir tmp;
    const fs::path open_folder = tmp.path() / "open";
    fs::create_directory(open_folder);
    // This sets mode 0750 whatever the umask is. Access for the group alone is enough for a
    // refusal.
    fs::permissions(open_folder,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto a = DataProtector(open_folder).protect("x");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, ProtectErrorKind::Unavailable);

    const fs::path real = tmp.path() / "real";
    ASSERT_TRUE(DataProtector(real).protect("x"));
    // The folder behind the link has just worked under its own name, so the link is the only
    // reason for the refusal.
    fs::create_directory_symlink(real, tmp.path() / "link");
    auto b = DataProtector(tmp.path() / "link").protect("x");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, ProtectErrorKind::Unavailable);

    // The key file becomes 0604 in a folder that is still private, which shows that the file's own
    // mode is checked as well.
    fs::permissions(real / protection_key_file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    auto c = DataProtector(real).protect("x");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ProtectErrorKind::Unavailable);
}

TEST(DataProtector, ConcurrentFirstUseAgreesOnOneKey) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "keys";
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed.
    std::vector<std::string> blobs(8);
    {
        // A jthread joins when it is destroyed, so leaving this block guarantees that the blobs
        // are complete before they are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < blobs.size(); ++i)
            threads.emplace_back([&, i] {
                // Each thread has its own protector over a folder that does not exist yet, so they
                // can race to create the key.
                auto blob = DataProtector(folder).protect("t" + std::to_string(i));
                if (blob) blobs[i] = *blob;
            });
    }
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        ASSERT_FALSE(blobs[i].empty());
        // Opening uses the key that ended up on disk. A thread that had sealed with a key that
        // lost the race would show up here as Corrupt.
        auto opened = DataProtector(folder).unprotect(blobs[i]);
        ASSERT_TRUE(opened) << i;
        EXPECT_EQ(opened->view(), "t" + std::to_string(i));
    }
}

TEST(DefaultKeyFolder, FollowsXdgDataHomeElseHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // The value is copied at once, because a later setenv may invalidate the pointer from getenv;
    // afterwards old_xdg serves only to tell whether the variable was set.
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(default_key_folder().value(), fs::path("/data/home/brelk"));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/home/u", 1);
    // A relative XDG_DATA_HOME counts as not set, so the folder falls back to the one below HOME.
    EXPECT_EQ(default_key_folder().value(), fs::path(::getenv("HOME")) / ".local/share/brelk");
    if (old_xdg)
        ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(ProtectedFile, MissingOrEmptyFileReadsAsNothing) {
    TempDir tmp;
    const ProtectedFile file(DataProtector(tmp.path() / "keys"), tmp.path() / "accounts.dat");
    auto missing = file.read();
    ASSERT_TRUE(missing);
    // Having nothing stored is a success without a value, which callers can tell apart from a
    // failed read.
    EXPECT_FALSE(missing->has_value());
    test_support::write_text(file.path(), "");
    auto empty = file.read();
    ASSERT_TRUE(empty);
    // An empty file is shorter than the smallest blob, yet it reads as nothing stored and not as
    // Corrupt.
    EXPECT_FALSE(empty->has_value());
}

TEST(ProtectedFile, WriteIsPrivateSealedAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const ProtectedFile file(DataProtector(tmp.path() / "keys"),
                             tmp.path() / "data" / "accounts.dat");
    ASSERT_TRUE(file.write("{\"chatgpt\":\"token-abc\"}"));
    // The second write goes over an existing file, so the checks below also cover replacement: the
    // new text is read back and no second file stays behind.
    ASSERT_TRUE(file.write("{\"chatgpt\":\"token-def\"}"));
    EXPECT_EQ(mode_of(file.path()), 0600u);
    EXPECT_EQ(mode_of(file.path().parent_path()), 0700u);
    EXPECT_EQ(test_support::read_text(file.path()).find("token-def"), std::string::npos);
    // The key lives in another folder, so the single entry counted here is the data file.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(file.path().parent_path()), fs::directory_iterator()),
        1);
    auto read = file.read();
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->view(), "{\"chatgpt\":\"token-def\"}");
}

TEST(ProtectedFile, DamagedFileReadsAsCorrupt) {
    TempDir tmp;
    const ProtectedFile file(DataProtector(tmp.path() / "keys"), tmp.path() / "accounts.dat");
    ASSERT_TRUE(file.write("{}"));
    std::string bytes = test_support::read_text(file.path());
    // The last byte belongs to the tag, so the ciphertext is intact and the file is still refused.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x80);
    test_support::write_text(file.path(), bytes);
    auto read = file.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ProtectErrorKind::Corrupt);
}

TEST(ProtectedFile, FailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempDir tmp;
    // A non-empty folder in the file's place cannot be replaced by a rename.
    const fs::path target = tmp.path() / "accounts.dat";
    fs::create_directory(target);
    test_support::write_text(target / "inside", "keep");
    const ProtectedFile file(DataProtector(tmp.path() / "keys"), target);
    auto written = file.write("{}");
    ASSERT_FALSE(written);
    // The key and the sealing are in order here, so the failure is reported as Io, not as
    // Unavailable or Corrupt.
    EXPECT_EQ(written.error().kind, ProtectErrorKind::Io);
    EXPECT_EQ(test_support::read_text(target / "inside"), "keep");
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace brelk::platform
