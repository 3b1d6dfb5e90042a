#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelk::acp {

using Digest = std::array<unsigned char, 32>;

// Where a text lies in a session's preview store. The digest lets a read check
// that the bytes at (offset, length) are still the text that was stored there.
struct TextRef {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    Digest digest{};

    friend bool operator==(const TextRef&, const TextRef&) = default;
};

// An append-only scratch file of file texts, found by SHA-256 digest and read back by
// offset. The file is unlinked as soon as it is created, so it disappears with its
// descriptor. Every operation answers "absent" instead of failing; a failed file
// operation disables the store for good. Texts are appended a batch at a time: a snapshot
// stores thousands of small ones; a text not yet written is read from the batch.
class PreviewStore {
  public:
    static constexpr std::uint64_t default_trim_above = 32ull * 1024 * 1024;
    static constexpr std::uint64_t default_size_limit = 64ull * 1024 * 1024;

    explicit PreviewStore(std::optional<std::filesystem::path> directory = std::nullopt,
                          std::uint64_t trim_above = default_trim_above,
                          std::uint64_t size_limit = default_size_limit);
    ~PreviewStore();
    PreviewStore(const PreviewStore&) = delete;
    PreviewStore& operator=(const PreviewStore&) = delete;

    static std::shared_ptr<PreviewStore> create(
        std::optional<std::filesystem::path> directory = std::nullopt);

    std::optional<TextRef> lookup(const Digest& digest) const;
    std::optional<TextRef> store(const Digest& digest, std::string_view bytes);
    std::optional<std::string> read(const TextRef& ref) const;
    // Empties the file once it has grown past the trim size; earlier references go stale.
    void trim();
    void close();

    std::uint64_t size() const;
    bool failed() const;
    // Moves on whenever earlier references may have gone stale (a trim, a failure, a
    // close): a reference handed out at an unchanged generation is still in the store.
    std::uint64_t generation() const;

  private:
    void disable_locked();
    bool flush_locked();

    // Texts stored since the last write, which go to the file at `written_`.
    static constexpr std::size_t batch_bytes = 256 * 1024;

    const std::optional<std::filesystem::path> directory_;
    const std::uint64_t trim_above_;
    const std::uint64_t size_limit_;

    mutable std::mutex mutex_;
    int fd_ = -1;
    // A digest's first bytes are as good as any hash of it.
    struct DigestHash {
        std::size_t operator()(const Digest& d) const noexcept {
            std::size_t h = 0;
            std::memcpy(&h, d.data(), sizeof h);
            return h;
        }
    };
    std::unordered_map<Digest, TextRef, DigestHash> index_;
    std::uint64_t size_ = 0;  // the file's bytes and the batch's
    std::uint64_t written_ = 0;
    std::string batch_;
    std::uint64_t generation_ = 0;
    bool failed_ = false;
    bool closed_ = false;
};

Digest sha256_digest(std::string_view bytes);

}  // namespace brelk::acp
