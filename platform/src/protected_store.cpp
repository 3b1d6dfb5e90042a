/*
 * Seals text with AES-256-GCM under a per-user key file and keeps the sealed bytes in files.
 * ProtectedFile::write passes its text to DataProtector::protect and swaps the resulting blob into
 * place by rename; ProtectedFile::read loads the blob and hands it to DataProtector::unprotect.
 * Both protector methods fetch the key through load_key on each call, but only sealing may create
 * it, since a fresh key could not open older data. The layout set by the size constants and the
 * label mixed into the tag must match on both sides, or opening fails. Errors travel back as
 * ProtectError values, and key bytes and decrypted text are wiped when their holders go away.
 */
#include "brelk/platform/protected_store.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr unsigned char blob_version = 1;
// Blob layout: version byte at 0, nonce at 1 to 12, ciphertext from 13, tag in the last 16 bytes.
// The overhead is 1 + 12 + 16 = 29, so a 5-byte text gives a 34-byte blob with its tag at offset
// 18.
constexpr std::size_t blob_overhead = 1 + nonce_size + tag_size;
// Sealed data stays below 4 GiB, like the blobs of the Windows edition.
constexpr std::uint64_t size_limit = std::uint64_t{1} << 32;

std::string system_text(int error) { return std::system_category().message(error); }

ProtectError error(ProtectErrorKind kind, std::string message) {
    return {kind, std::move(message)};
}

std::unexpected<ProtectError> failure(ProtectErrorKind kind, std::string message) {
    return std::unexpected(error(kind, std::move(message)));
}

// Key bytes wiped on scope exit.
struct Key {
    std::array<unsigned char, key_size> bytes{};
    Key() = default;
    // Not copyable, so functions fill the caller's object by reference and no second copy escapes
    // the destructor's wipe.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // OPENSSL_cleanse is used because a plain memset on a dying object may be optimized away.
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns 0 or an errno value. A write may accept fewer bytes than asked, so the loop moves on by
// what was taken and retries after a signal interruption.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads at most the expected number of bytes and returns 0 or an errno value. Reaching the end
// early is not an error: out is cut to what arrived, so callers must judge the length themselves.
int read_all(int fd, std::string& out, std::size_t expected) {
    out.resize(expected);
    std::size_t filled = 0;
    while (filled < expected) {
        const ssize_t n = ::read(fd, out.data() + filled, expected - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return 0;
}

// Flushes the directory entry itself, since fsync on a file does not promise that its new name
// survives a crash. This is best effort: failures are ignored because the file is already in
// place.
void sync_folder(const fs::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Makes every missing folder of the path with mode 0700. Existing folders are left alone.
int make_folders(const fs::path& folder) {
    // A bare file name has an empty parent path, which means the current folder and needs no work.
    if (folder.empty()) return 0;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder here, unlike in
    // ensure_key_folder.
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const fs::path parent = folder.parent_path();
    // Parents are made first: with only /a present, /a/b/c makes /a/b and then /a/b/c. The
    // comparison with folder ends the recursion at the root, which is its own parent.
    if (!parent.empty() && parent != folder) {
        if (const int e = make_folders(parent); e != 0) return e;
    }
    // EEXIST is accepted because another process may make the same folder between the stat and
    // this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// The key folder: made 0700 when missing; an existing one must be a real folder
// of this user that nobody else can enter.
ProtectResult<void> ensure_key_folder(const fs::path& folder, bool create) {
    if (create) {
        if (const int e = make_folders(folder.parent_path()); e != 0)
            return failure(ProtectErrorKind::Unavailable, folder.string() + ": " + system_text(e));
        // An existing folder is not an error at this point; the checks below decide whether it is
        // acceptable.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(ProtectErrorKind::Unavailable,
                           folder.string() + ": " + system_text(errno));
    }
    struct stat st {};
    // lstat examines the name itself, so a symbolic link fails the S_ISDIR test even when it
    // points to a proper folder.
    if (::lstat(folder.c_str(), &st) != 0)
        return failure(ProtectErrorKind::Unavailable, folder.string() + ": " + system_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return failure(ProtectErrorKind::Unavailable,
                       "The key folder is a link, not owned by the user or open to others: " +
                           folder.string());
    return {};
}

// Missing is a normal result, kept apart from errors so that load_key can decide whether to create
// a key.
enum class KeyRead { Loaded, Missing };

ProtectResult<KeyRead> read_key(const fs::path& file, Key& key) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; that ends as
    // Unavailable, not Missing.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return KeyRead::Missing;
        return failure(ProtectErrorKind::Unavailable, file.string() + ": " + system_text(errno));
    }
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read below even
    // if the name is changed meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return failure(ProtectErrorKind::Unavailable, file.string() + ": " + system_text(errno));
    // The mask 077 covers all group and other bits: mode 0600 leaves 0 and passes, 0640 leaves 040
    // and is refused. The size must be exactly 32 bytes.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        st.st_size != static_cast<off_t>(key_size))
        return failure(ProtectErrorKind::Unavailable,
                       "The key file is not a private " + std::to_string(key_size) +
                           "-byte file of this user: " + file.string());
    std::size_t filled = 0;
    while (filled < key_size) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + filled, key_size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return failure(ProtectErrorKind::Unavailable,
                           file.string() + ": " +
                               (n < 0 ? system_text(errno) : std::string("short key file")));
        filled += static_cast<std::size_t>(n);
    }
    return KeyRead::Loaded;
}

// Writes a new key to a private temporary file and links it into place, so a
// reader never sees a partly written key; when another process won the race
// its key is used.
ProtectResult<void> create_key(const fs::path& folder, const fs::path& file, Key& key) {
    auto random = random_bytes(key_size);
    if (!random) return failure(ProtectErrorKind::Unavailable, random.error().message);
    std::copy(random->begin(), random->end(), key.bytes.begin());
    // The random buffer holds the same bytes as the key and would otherwise be freed with them
    // still in it.
    OPENSSL_cleanse(random->data(), random->size());

    const fs::path temp =
        folder / (std::string(protection_key_file) + "." + new_uuid_hex() + ".tmp");
    // O_EXCL refuses an existing name, so the key goes only into a file made by this call.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(ProtectErrorKind::Unavailable, temp.string() + ": " + system_text(errno));
    int e = write_all(fd.get(), reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    // The contents must reach the disk before the name is linked, or a crash could leave a key
    // file that is empty or short.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    // The descriptor is closed in every case, but its result counts only when no earlier step
    // failed.
    if (const int ce = fd.close_now(); e == 0) e = ce;
    // link fails with EEXIST when the name is taken, whereas rename would replace the file.
    // Replacing it would lose a key that another process may already have sealed data with.
    if (e == 0 && ::link(temp.c_str(), file.c_str()) != 0) e = errno;
    ::unlink(temp.c_str());
    // If two processes both find no key and the other links first, its key is read over the one
    // generated here, so both end up sealing with the same key. A file that vanishes again before
    // the read is reported as ENOENT.
    if (e == EEXIST) {
        auto again = read_key(file, key);
        if (!again) return std::unexpected(again.error());
        if (*again == KeyRead::Loaded) return {};
        e = ENOENT;
    }
    if (e != 0)
        return failure(ProtectErrorKind::Unavailable, file.string() + ": " + system_text(e));
    sync_folder(folder);
    return {};
}

// Loads the key; makes it when missing and `create` is set. Without `create`, a
// missing key gives nothing.
ProtectResult<bool> load_key(const fs::path& folder, bool create, Key& key) {
    if (auto ok = ensure_key_folder(folder, create); !ok) {
        // When only opening, an absent folder means there is no key and gives false. The lstat is
        // repeated because the ProtectError does not carry the errno; any other problem, such as
        // wrong permissions, stays an error.
        if (!create) {
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return false;
        }
        return std::unexpected(ok.error());
    }
    const fs::path file = folder / protection_key_file;
    auto read = read_key(file, key);
    if (!read) return std::unexpected(read.error());
    if (*read == KeyRead::Loaded) return true;
    if (!create) return false;
    if (auto made = create_key(folder, file, key); !made) return std::unexpected(made.error());
    return true;
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Overwrites the current characters before dropping them, as clear alone would leave them in the
// buffer.
void wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    // Without this test, assigning an object to itself would wipe its own text.
    if (this != &other) {
        // The old text is wiped first, because the move may release or reuse its buffer.
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

SecretText::~SecretText() { wipe(text_); }

// Relative values are passed over: XDG_DATA_HOME=/data gives /data/brelk, while a value of data
// falls through to HOME. Nothing is created here.
ProtectResult<fs::path> default_key_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / "brelk";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".local" / "share" / "brelk";
    return failure(ProtectErrorKind::Unavailable, "no OS secret store available on this platform");
}

// Only settles the folder; the key is not looked up until protect or unprotect runs, so success
// here does not mean a key exists.
ProtectResult<DataProtector> DataProtector::for_current_user() {
    auto folder = default_key_folder();
    if (!folder) return std::unexpected(folder.error());
    return DataProtector(std::move(*folder));
}

ProtectResult<std::string> DataProtector::protect(std::string_view plain) const {
    // Keeps the finished blob below the 4 GiB limit that unprotect and ProtectedFile::read
    // enforce, so what is sealed can be read back.
    if (plain.size() >= size_limit - blob_overhead)
        return failure(ProtectErrorKind::Protection, "protected data exceeds the size limit");
    Key key;
    auto loaded = load_key(key_folder_, true, key);
    if (!loaded) return std::unexpected(loaded.error());

    // Each call draws a new nonce, because repeating one under the same key breaks GCM. Sealing
    // the same text twice therefore gives different blobs.
    auto nonce = random_bytes(nonce_size);
    if (!nonce) return failure(ProtectErrorKind::Protection, nonce.error().message);

    std::string blob(blob_overhead + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = blob_version;
    std::copy(nonce->begin(), nonce->end(), out + 1);
    unsigned char* cipher = out + 1 + nonce_size;

    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    // The order matters: choose the cipher, set the nonce length, and only then supply key and
    // nonce. The update with a null output feeds the label as additional data, which the tag
    // covers but the blob does not contain.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size),
                            nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), out + 1) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(protection_label),
                          static_cast<int>(protection_label.size())) == 1 &&
        [&] {
            // EVP counts in int: feed large texts in pieces.
            std::size_t done = 0;
            while (done < plain.size()) {
                // Pieces of at most 1 GiB fit in an int; 2.5 GiB goes through as 1, 1 and 0.5 GiB.
                // Empty text skips the loop and yields a 29-byte blob.
                const std::size_t piece = std::min<std::size_t>(plain.size() - done, 1u << 30);
                if (EVP_EncryptUpdate(ctx.get(), cipher + done, &len, bytes_of(plain) + done,
                                      static_cast<int>(piece)) != 1)
                    return false;
                done += static_cast<std::size_t>(len);
            }
            total = 0;
            // GCM adds no padding, so the final call must produce no bytes; the ciphertext is
            // exactly as long as the text. The tag can be fetched only after this call.
            return EVP_EncryptFinal_ex(ctx.get(), cipher + done, &total) == 1 && total == 0;
        }() &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            cipher + plain.size()) == 1;
    if (!ok) return failure(ProtectErrorKind::Protection, "AES-256-GCM sealing failed");
    return blob;
}

ProtectResult<SecretText> DataProtector::unprotect(std::string_view blob) const {
    if (blob.size() >= size_limit)
        return failure(ProtectErrorKind::Corrupt, "protected data exceeds the size limit");
    // The length test comes first: it guards the access to blob[0] and keeps the later subtraction
    // of the overhead from wrapping around.
    if (blob.size() < blob_overhead || static_cast<unsigned char>(blob[0]) != blob_version)
        return failure(ProtectErrorKind::Corrupt, "protected data has an unknown format");
    Key key;
    auto loaded = load_key(key_folder_, false, key);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded)
        return failure(ProtectErrorKind::Corrupt,
                       "no key of this user can open the protected data");

    const auto* in = bytes_of(blob);
    const unsigned char* nonce = in + 1;
    const std::size_t cipher_size = blob.size() - blob_overhead;
    const unsigned char* cipher = in + 1 + nonce_size;
    std::array<unsigned char, tag_size> tag{};
    // The tag is copied because the OpenSSL control call takes a non-const pointer, while the blob
    // is read-only.
    std::copy(cipher + cipher_size, cipher + cipher_size + tag_size, tag.begin());

    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size),
                            nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(protection_label),
                          static_cast<int>(protection_label.size())) == 1 &&
        [&] {
            std::size_t done = 0;
            while (done < cipher_size) {
                const std::size_t piece = std::min<std::size_t>(cipher_size - done, 1u << 30);
                // These bytes are not yet authenticated; they must not leave this function until
                // the final call has accepted the tag.
                if (EVP_DecryptUpdate(ctx.get(), out + done, &len, cipher + done,
                                      static_cast<int>(piece)) != 1)
                    return false;
                done += static_cast<std::size_t>(len);
            }
            int final_len = 0;
            // The expected tag has to be set before the final call, which does the comparison. A
            // changed nonce, ciphertext, tag or label, or a different key, makes it fail.
            return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                                       tag.data()) == 1 &&
                   EVP_DecryptFinal_ex(ctx.get(), out + done, &final_len) == 1;
        }();
    if (!ok) {
        // Decryption has already filled the buffer by the time the tag is refused, so the rejected
        // text is wiped.
        wipe(plain);
        return failure(ProtectErrorKind::Corrupt, "protected data failed authentication");
    }
    return SecretText(std::move(plain));
}

ProtectResult<std::optional<SecretText>> ProtectedFile::read() const {
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // A file that does not exist is not an error but an empty optional, so callers can tell no
        // stored value from a failed read.
        if (errno == ENOENT) return std::optional<SecretText>();
        return failure(ProtectErrorKind::Io, system_text(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure(ProtectErrorKind::Io, system_text(errno));
    // Opening a folder read-only succeeds, so it is caught here; other non-regular files get the
    // same EISDIR text.
    if (!S_ISREG(st.st_mode)) return failure(ProtectErrorKind::Io, system_text(EISDIR));
    if (static_cast<std::uint64_t>(st.st_size) >= size_limit)
        return failure(ProtectErrorKind::Corrupt, "protected data exceeds the size limit");
    std::string blob;
    if (const int e = read_all(fd.get(), blob, static_cast<std::size_t>(st.st_size)); e != 0)
        return failure(ProtectErrorKind::Io, system_text(e));
    // A zero-length file counts as no stored value. Sealed empty text differs: its 29-byte blob
    // comes back as a present but empty SecretText.
    if (blob.empty()) return std::optional<SecretText>();
    auto plain = protector_.unprotect(blob);
    if (!plain) return std::unexpected(plain.error());
    return std::optional<SecretText>(std::move(*plain));
}

ProtectResult<void> ProtectedFile::write(std::string_view plain) const {
    // Sealing comes before any change on disk, so a key or cipher failure leaves the existing file
    // untouched.
    auto blob = protector_.protect(plain);
    if (!blob) return std::unexpected(blob.error());

    const fs::path folder = path_.parent_path();
    if (const int e = make_folders(folder); e != 0)
        return failure(ProtectErrorKind::Io, system_text(e));

    fs::path temp = path_;
    // The temporary file sits beside the target because rename cannot cross file systems. Readers
    // that open the path see either the old blob or the complete new one.
    temp += "." + new_uuid_hex() + ".tmp";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return failure(ProtectErrorKind::Io, system_text(errno));
    int e = write_all(fd.get(), blob->data(), blob->size());
    // Flushed before the rename, so that a crash does not leave the final name on incomplete data.
    if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
    if (const int ce = fd.close_now(); e == 0) e = ce;
    if (e == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) {
        // A second attempt covers a transient refusal; the old file stays otherwise.
        if (::rename(temp.c_str(), path_.c_str()) != 0) e = errno;
    }
    if (e != 0) {
        ::unlink(temp.c_str());
        return failure(ProtectErrorKind::Io, system_text(e));
    }
    // A bare file name has no parent path, so the current folder is synced instead.
    sync_folder(folder.empty() ? fs::path(".") : folder);
    return {};
}

}  // namespace brelk::platform
