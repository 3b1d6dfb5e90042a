#include "brelk/providers/attachment_support.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <system_error>

namespace brelk::providers::attachment_support {

namespace {

constexpr std::size_t block_size = 98'304;  // divisible by 3: only the last block needs padding
constexpr std::string_view changed_text = "Session attachment changed.";

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class AttachmentStream final : public BodySource {
  public:
    explicit AttachmentStream(BodyPlan plan) : plan_(std::move(plan)) {}

    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        while (pos_ == pending_.size()) {
            pending_.clear();
            pos_ = 0;
            auto more = next_piece();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return std::size_t{0};
        }
        const std::size_t n = std::min(buffer.size(), pending_.size() - pos_);
        std::memcpy(buffer.data(), pending_.data() + pos_, n);
        pos_ += n;
        return n;
    }

  private:
    // Fills pending_ with the next piece; false at the end of the body.
    std::expected<bool, std::string> next_piece() {
        while (part_ < plan_.parts.size()) {
            const auto& part = plan_.parts[part_];
            if (!part.attachment) {
                ++part_;
                if (part.text.empty()) continue;
                pending_ = part.text;
                return true;
            }
            const auto& a = *part.attachment;
            if (!file_) {
                file_.emplace(a.path, std::ios::binary);
                if (!*file_) {
                    std::error_code ec(errno, std::generic_category());
                    return std::unexpected(ec.message());
                }
                std::error_code ec;
                const auto size = std::filesystem::file_size(a.path, ec);
                if (ec) return std::unexpected(ec.message());
                if (size != a.size) return std::unexpected(std::string(changed_text));
                digest_.reset(EVP_MD_CTX_new());
                if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
                    return std::unexpected(std::string("Failed to encode attachment."));
                }
                read_ = 0;
                if (!a.data_prefix.empty()) {
                    pending_ = a.data_prefix;
                    return true;
                }
            }
            if (read_ < a.size) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(block_size, a.size - read_));
                std::string block(want, '\0');
                file_->read(block.data(), static_cast<std::streamsize>(want));
                if (static_cast<std::size_t>(file_->gcount()) != want) {
                    return std::unexpected(std::string(changed_text));
                }
                read_ += want;
                EVP_DigestUpdate(digest_.get(), block.data(), block.size());
                pending_.resize(4 * ((want + 2) / 3) + 1);
                const int len = EVP_EncodeBlock(
                    reinterpret_cast<unsigned char*>(pending_.data()),
                    reinterpret_cast<const unsigned char*>(block.data()), static_cast<int>(want));
                if (len < 0) return std::unexpected(std::string("Failed to encode attachment."));
                pending_.resize(static_cast<std::size_t>(len));
                return true;
            }
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int md_len = 0;
            EVP_DigestFinal_ex(digest_.get(), md, &md_len);
            static constexpr char hex[] = "0123456789ABCDEF";
            std::string id;
            for (unsigned int i = 0; i < md_len; ++i) {
                id.push_back(hex[md[i] >> 4]);
                id.push_back(hex[md[i] & 15]);
            }
            file_.reset();
            digest_.reset();
            ++part_;
            if (id != a.identifier) return std::unexpected(std::string(changed_text));
        }
        return false;
    }

    BodyPlan plan_;
    std::size_t part_ = 0;
    std::string pending_;
    std::size_t pos_ = 0;
    std::optional<std::ifstream> file_;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
    std::uint64_t read_ = 0;
};

}  // namespace

InlineAttachment InlineAttachment::make(std::string placeholder, std::filesystem::path path,
                                        std::string identifier, std::string mime_type,
                                        std::uint64_t size) {
    InlineAttachment a;
    a.placeholder = std::move(placeholder);
    a.path = std::move(path);
    a.identifier = std::move(identifier);
    a.size = size;
    if (mime_type != "audio/wav" && mime_type != "audio/mpeg")
        a.data_prefix = "data:" + mime_type + ";base64,";
    a.mime_type = std::move(mime_type);
    return a;
}

BodyPlan plan_body(const std::string& text, const std::vector<InlineAttachment>& attachments) {
    BodyPlan plan;
    std::vector<std::shared_ptr<const InlineAttachment>> records;
    for (const auto& a : attachments)
        records.push_back(std::make_shared<const InlineAttachment>(a));
    std::size_t pos = 0;
    while (true) {
        std::size_t best = std::string::npos;
        std::size_t which = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (records[i]->placeholder.empty()) continue;
            const auto at = text.find(records[i]->placeholder, pos);
            if (at < best) {
                best = at;
                which = i;
            }
        }
        if (best == std::string::npos) break;
        plan.parts.push_back({text.substr(pos, best - pos), nullptr});
        plan.parts.push_back({{}, records[which]});
        pos = best + records[which]->placeholder.size();
    }
    plan.parts.push_back({text.substr(pos), nullptr});
    for (const auto& p : plan.parts) {
        if (p.attachment) {
            plan.content_length +=
                p.attachment->data_prefix.size() + 4 * ((p.attachment->size + 2) / 3);
        } else {
            plan.content_length += p.text.size();
        }
    }
    return plan;
}

std::shared_ptr<BodySource> attachment_stream(const BodyPlan& plan) {
    return std::make_shared<AttachmentStream>(plan);
}

}  // namespace brelk::providers::attachment_support
