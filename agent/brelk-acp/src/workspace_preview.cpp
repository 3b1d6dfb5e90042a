/*
 * Keeps texts in one append-only temporary file and finds them again by SHA-256 digest. Storing
 * hands out a reference of offset, length and digest; reading checks the bytes found against that
 * digest before returning them. Small texts gather in a memory batch that continues the file, so
 * an offset may lie in either. One mutex guards this state, and the helpers ending in _locked rely
 * on their caller holding it. Trimming empties the store for reuse, while a failed write or a
 * close ends it for good.
 */
#include "brelk/acp/workspace_preview.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::acp {

namespace {

// pwrite may take fewer bytes than asked, so the loop moves data and offset on together until
// nothing is left.
bool write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool read_all_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended before size bytes were read, so the text cannot be complete.
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

Digest sha256_digest(std::string_view bytes) {
    Digest d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

PreviewStore::PreviewStore(std::optional<std::filesystem::path> directory, std::uint64_t trim_above,
                           std::uint64_t size_limit)
    : directory_(std::move(directory)), trim_above_(trim_above), size_limit_(size_limit) {}

PreviewStore::~PreviewStore() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<PreviewStore> PreviewStore::create(std::optional<std::filesystem::path> directory) {
    return std::make_shared<PreviewStore>(std::move(directory));
}

std::optional<TextRef> PreviewStore::lookup(const Digest& digest) const {
    std::lock_guard lock(mutex_);
    if (failed_ || closed_) return std::nullopt;
    const auto it = index_.find(digest);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// There is no way back from here: failed_ is never reset, so later stores and look-ups return
// nothing.
void PreviewStore::disable_locked() {
    failed_ = true;
    ++generation_;
    index_.clear();
    size_ = 0;
    written_ = 0;
    batch_ = std::string();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// written_ is the file offset where the batch begins, so it moves on by the batch's size in the
// same step that empties the batch.
bool PreviewStore::flush_locked() {
    if (batch_.empty()) return true;
    if (!write_all_at(fd_, batch_.data(), batch_.size(), written_)) {
        disable_locked();
        return false;
    }
    written_ += batch_.size();
    batch_.clear();
    return true;
}

std::optional<TextRef> PreviewStore::store(const Digest& digest, std::string_view bytes) {
    // An empty text takes no space and needs no file, so it succeeds even after a failure or a
    // close; read answers it the same way.
    if (bytes.empty()) return TextRef{0, 0, digest};
    std::lock_guard lock(mutex_);
    if (failed_ || closed_) return std::nullopt;
    if (const auto it = index_.find(digest); it != index_.end()) return it->second;
    // A full store refuses this text without being marked failed, so a smaller one may still fit.
    if (size_ + bytes.size() > size_limit_) return std::nullopt;
    if (fd_ < 0) {
        std::error_code ec;
        const auto dir = directory_ ? *directory_ : std::filesystem::temp_directory_path(ec);
        if (ec) {
            failed_ = true;
            ++generation_;
            return std::nullopt;
        }
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            failed_ = true;
            ++generation_;
            return std::nullopt;
        }
        const auto path = dir / ("brelk-preview-" + platform::new_uuid_hex() + ".bin");
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            failed_ = true;
            ++generation_;
            return std::nullopt;
        }
        // Nobody else needs the name: the text lives as long as the descriptor.
        ::unlink(path.c_str());
        fd_ = fd;
    }
    // size_ counts file and batch together: with 1000 bytes written and 50 in the batch, the next
    // text gets offset 1050.
    const TextRef ref{size_, bytes.size(), digest};
    // Writing directly is right only with an empty batch, when size_ equals written_; otherwise
    // the text would land where batched bytes belong.
    if (batch_.empty() && bytes.size() >= batch_bytes) {
        if (!write_all_at(fd_, bytes.data(), bytes.size(), size_)) {
            disable_locked();
            return std::nullopt;
        }
        written_ += bytes.size();
    } else {
        if (batch_.capacity() == 0) batch_.reserve(batch_bytes);
        batch_.append(bytes);
        // A failed flush has already reset size_ and the index, so return before adding to them.
        if (batch_.size() >= batch_bytes && !flush_locked()) return std::nullopt;
    }
    size_ += bytes.size();
    index_.emplace(digest, ref);
    return ref;
}

std::optional<std::string> PreviewStore::read(const TextRef& ref) const {
    if (ref.length == 0) return std::string();
    std::lock_guard lock(mutex_);
    if (failed_ || closed_ || fd_ < 0) return std::nullopt;
    // The first test catches a sum that wraps around, which would otherwise pass the second.
    if (ref.offset + ref.length < ref.offset || ref.offset + ref.length > size_)
        return std::nullopt;
    std::string out;
    // With written_ at 1000, offset 1050 is byte 50 of the batch.
    if (ref.offset >= written_) {
        // Still in the batch: each text lies wholly in the file or in the batch.
        out.assign(batch_, static_cast<std::size_t>(ref.offset - written_),
                   static_cast<std::size_t>(ref.length));
    } else {
        if (ref.offset + ref.length > written_) return std::nullopt;
        out.assign(ref.length, '\0');
        if (!read_all_at(fd_, out.data(), out.size(), ref.offset)) return std::nullopt;
    }
    // A reference that outlived a trim points at other bytes now: it reads as missing.
    if (sha256_digest(out) != ref.digest) return std::nullopt;
    // store takes any bytes, so text that is not UTF-8 is turned away only here.
    if (!common::text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

// Does nothing until size_ exceeds trim_above_, then drops every text at once; the descriptor
// stays open and offsets start again from 0.
void PreviewStore::trim() {
    std::lock_guard lock(mutex_);
    if (failed_ || closed_ || fd_ < 0 || size_ <= trim_above_) return;
    ++generation_;
    index_.clear();
    batch_.clear();
    if (::ftruncate(fd_, 0) != 0) {
        disable_locked();
        return;
    }
    size_ = 0;
    written_ = 0;
}

void PreviewStore::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ++generation_;
    index_.clear();
    size_ = 0;
    written_ = 0;
    batch_ = std::string();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// An unchanged value between two calls means no reference handed out in between has been dropped.
std::uint64_t PreviewStore::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t PreviewStore::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

bool PreviewStore::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

}  // namespace brelk::acp
