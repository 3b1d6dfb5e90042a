#include "brelk/acp/staged_attachment.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "brelk/platform/random.hpp"

namespace brelk::acp::staged_attachment {

namespace {

// --- base64 ----------------------------------------------------------------------

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto decode_table = make_table();

bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes a run of base64 characters (no white space). A chunk that is not the last must
// hold no padding; the last one must have canonical padding and zero filler bits.
bool decode_chunk(std::string_view chars, bool last, std::string& out) {
    if (chars.size() % 4 != 0) return false;
    std::size_t pad = 0;
    if (!chars.empty() && chars.back() == '=')
        pad = chars.size() >= 2 && chars[chars.size() - 2] == '=' ? 2 : 1;
    if (pad && !last) return false;
    const std::size_t body = chars.size() - pad;
    for (std::size_t i = 0; i < body; ++i) {
        if (decode_table[static_cast<unsigned char>(chars[i])] < 0) return false;
    }
    out.clear();
    out.reserve(chars.size() / 4 * 3);
    for (std::size_t i = 0; i + 4 <= chars.size(); i += 4) {
        const bool final_quad = i + 4 == chars.size();
        const std::size_t valid = final_quad ? 4 - pad : 4;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto d = k < valid ? decode_table[static_cast<unsigned char>(chars[i + k])] : 0;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<char>((v >> 16) & 0xFF));
        if (valid >= 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (valid == 4) out.push_back(static_cast<char>(v & 0xFF));
        if (valid == 3 && (v & 0xFF) != 0) return false;
        if (valid == 2 && (v & 0xFFFF) != 0) return false;
        if (valid < 2) return false;
    }
    return true;
}

// Feeds base64 text chunk by chunk to a sink. The sink returns false to stop.
template <class Sink>
bool for_each_decoded_chunk(std::string_view text, Sink&& sink) {
    constexpr std::size_t chunk_chars = 65536;
    std::string chunk;
    chunk.reserve(chunk_chars);
    std::string decoded;
    bool seen_pad = false;
    for (const char c : text) {
        if (is_skipped(c)) continue;
        if (seen_pad && c != '=') return false;
        if (c == '=') seen_pad = true;
        if (chunk.size() == chunk_chars) {
            if (!decode_chunk(chunk, false, decoded) || !sink(decoded)) return false;
            chunk.clear();
        }
        chunk.push_back(c);
    }
    return decode_chunk(chunk, true, decoded) && sink(decoded);
}

// --- SAX builder -------------------------------------------------------------------

class Builder {
  public:
    using string_t = Json::string_t;

    explicit Builder(StagingContext* context) : context_(context) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) {
        if (context_ && under_data_member() && v.size() > stage_threshold)
            return put(Json(stage(*context_, v)));
        return put(Json(std::move(v)));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    Json take() { return std::move(root_); }

  private:
    bool under_data_member() const {
        return !stack_.empty() && stack_.back()->is_object() && (key_ == "data" || key_ == "blob");
    }
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container) {
        if (stack_.size() >= max_depth) return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    StagingContext* context_;
    Json root_;
    std::vector<Json*> stack_;
    string_t key_;
};

std::optional<Json> parse_with(std::string_view text, StagingContext* context) {
    Builder builder(context);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    return builder.take();
}

class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
    std::string upper_hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out.push_back(digits[md[i] >> 4]);
            out.push_back(digits[md[i] & 0xF]);
        }
        return out;
    }

  private:
    EVP_MD_CTX* ctx_;
};

StagingOutcome stage_outcome(const std::filesystem::path& dir, std::string_view base64) {
    if (base64.size() > max_base64_length)
        return std::unexpected(RpcError::invalid_parameter("data length"));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(RpcError::internal(ec.message()));
    auto file =
        platform::TempFile::create_new(dir / ("brelk-stage-" + platform::new_uuid_hex() + ".bin"));
    if (!file) return std::unexpected(RpcError::internal(file.error().message));
    auto staged = std::make_shared<StagedFile>(StagedFile{std::move(*file), 0, {}});
    Sha256 sha;
    std::optional<RpcError> failure;
    const bool decoded = for_each_decoded_chunk(base64, [&](const std::string& bytes) {
        staged->length += bytes.size();
        if (staged->length > max_decoded_bytes) return false;
        sha.update(bytes);
        if (auto w = staged->file.write_all(bytes); !w) {
            failure = RpcError::internal(w.error().message);
            return false;
        }
        return true;
    });
    if (failure) return std::unexpected(*failure);  // the file goes with `staged`
    if (!decoded) return std::unexpected(RpcError::invalid_parameter("attachment"));
    staged->digest = sha.upper_hex();
    return staged;
}

}  // namespace

std::string placeholder(std::size_t n) { return "__brelk_staged_" + std::to_string(n) + "__"; }

std::optional<Json> parse_value(std::string_view text, StagingContext& context) {
    return parse_with(text, &context);
}

std::optional<Json> parse_plain(std::string_view text) { return parse_with(text, nullptr); }

std::string stage(StagingContext& context, std::string_view base64) {
    std::string key = placeholder(context.table.size());
    context.table.insert_or_assign(key, stage_outcome(context.staging_dir, base64));
    return key;
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    const bool ok = for_each_decoded_chunk(text, [&](const std::string& bytes) {
        out += bytes;
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace brelk::acp::staged_attachment
