// Verification of the ID token returned by a sign-in.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "brelk/common/json.hpp"
#include "brelk/common/text.hpp"
#include "brelk/providers/oauth.hpp"

namespace brelk::providers::oauth {
namespace {

using nlohmann::json;

// base64url without padding; nothing for any other character or an impossible length.
std::optional<std::string> base64url_decode(std::string_view text) {
    // Each character carries 6 bits, so a text of 4k+1 characters would end in one character with
    // too few bits to make a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    // The low end of buffer holds the bits not yet written out, and bits counts them. Older bits
    // are not cleared; they drift upward and drop off, which does not matter because at most the
    // low 12 are read. For "TQ": 19, then 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 = 77 is
    // 'M' with four zero bits left. "TR" leaves 0001 and is refused after the loop.
    unsigned buffer = 0;
    int bits = 0;
    for (const char ch : text) {
        int v = 0;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '-')
            v = 62;
        else if (ch == '_')
            v = 63;
        else
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero in canonical text.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// These deleters let every early return below release what OpenSSL has allocated so far.
// unique_ptr does not call its deleter on null, so a failed allocation needs no extra care here.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

// Builds a public key from the raw big-endian bytes of modulus and exponent. Null means a zero
// exponent, a modulus outside 2048 to 8192 bits, or a failed OpenSSL call. BN_num_bits ignores
// leading zero bytes, so padding cannot make a short modulus pass.
std::unique_ptr<EVP_PKEY, PkeyFree> rsa_key(const std::string& n, const std::string& e) {
    std::unique_ptr<BIGNUM, BnFree> bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                                                   static_cast<int>(n.size()), nullptr));
    std::unique_ptr<BIGNUM, BnFree> bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                                                   static_cast<int>(e.size()), nullptr));
    if (!bn_n || !bn_e || BN_is_zero(bn_e.get())) return nullptr;
    const int bits = BN_num_bits(bn_n.get());
    if (bits < 2048 || bits > 8192) return nullptr;
    // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so bn_n
    // and bn_e must stay alive up to that call.
    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

// Only a result of exactly 1 counts as a match: EVP_DigestVerify gives 0 for a wrong signature and
// may give a negative value for other errors, which would read as true in a plain bool test.
bool verify_rs256(EVP_PKEY* key, std::string_view signed_text, const std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Set by EVP_DigestVerifyInit and owned by ctx, so it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    return ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_text.data()),
                            signed_text.size()) == 1;
}

using common::json::member;

bool is_text(const json* v, std::string_view expected) {
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Integer claim checks. A present claim that is not an integer fails.
bool exp_ok(const json* exp, long long now) {
    // An ID token without an expiry is refused. The check allows 5 seconds of clock difference:
    // with now = 1000, exp 995 passes and 994 fails. The parser stores non-negative integers as
    // unsigned, and max keeps a negative now - 5 from wrapping into a huge unsigned bound.
    if (exp == nullptr) return false;
    if (exp->is_number_unsigned())
        return exp->get<std::uint64_t>() >= static_cast<std::uint64_t>(std::max(0LL, now - 5));
    if (exp->is_number_integer()) return exp->get<std::int64_t>() >= now - 5;
    return false;
}

bool nbf_ok(const json* nbf, long long now) {
    // Unlike exp, this claim may be absent. The 5 seconds go the other way: with now = 1000, nbf
    // 1005 passes and 1006 fails. A fractional number reaches the final return and fails.
    if (nbf == nullptr) return true;
    if (nbf->is_number_unsigned())
        return now + 5 >= 0 && nbf->get<std::uint64_t>() <= static_cast<std::uint64_t>(now + 5);
    if (nbf->is_number_integer()) return nbf->get<std::int64_t>() <= now + 5;
    return false;
}

}  // namespace

// Works in a fixed order: split and decode the token, pick a key, check the signature, and only
// then read the claims. Any failure gives the same empty result, so the caller cannot tell which
// check refused the token.
std::optional<Identity> verify_id_token(std::string_view id_token, std::string_view key_set_json,
                                        std::string_view issuer, std::string_view client_id,
                                        std::string_view nonce, long long now) {
    // Exactly two dots are required. In "a.b.c" they sit at 1 and 3, giving the parts "a", "b" and
    // "c".
    const auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = id_token.find('.', first + 1);
    if (second == std::string_view::npos ||
        id_token.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view header_part = id_token.substr(0, first);
    const std::string_view payload_part = id_token.substr(first + 1, second - first - 1);
    const std::string_view signature_part = id_token.substr(second + 1);
    const auto header_bytes = base64url_decode(header_part);
    const auto payload_bytes = base64url_decode(payload_part);
    const auto signature = base64url_decode(signature_part);
    if (!header_bytes || !payload_bytes || !signature) return std::nullopt;

    // Parsing with exceptions off yields a discarded value for bad JSON. The algorithm is fixed to
    // the one verify_rs256 implements, so the token cannot select another.
    const json header = json::parse(*header_bytes, nullptr, false);
    if (header.is_discarded() || !header.is_object() || !is_text(member(header, "alg"), "RS256"))
        return std::nullopt;
    std::optional<std::string> kid;
    if (const json* k = member(header, "kid"); k != nullptr && k->is_string())
        kid = k->get<std::string>();

    const json keys = json::parse(key_set_json, nullptr, false);
    const json* list = keys.is_discarded() ? nullptr : member(keys, "keys");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    // Points into keys, which must outlive it. A string "kid" in the header must match exactly;
    // without one, the first RSA entry is taken. Only the chosen key is tried, with no fallback to
    // later entries.
    const json* chosen = nullptr;
    for (const json& key : *list) {
        if (!is_text(member(key, "kty"), "RSA")) continue;
        if (kid && !is_text(member(key, "kid"), *kid)) continue;
        chosen = &key;
        break;
    }
    if (chosen == nullptr) return std::nullopt;
    const json* n = member(*chosen, "n");
    const json* e = member(*chosen, "e");
    if (n == nullptr || e == nullptr || !n->is_string() || !e->is_string()) return std::nullopt;
    const auto modulus = base64url_decode(n->get_ref<const std::string&>());
    const auto exponent = base64url_decode(e->get_ref<const std::string&>());
    if (!modulus || !exponent || modulus->empty() || exponent->empty()) return std::nullopt;
    const auto key = rsa_key(*modulus, *exponent);
    // The signature covers the encoded text of the first two parts including their dot, "a.b" in
    // "a.b.c", not the decoded bytes.
    if (!key || !verify_rs256(key.get(), id_token.substr(0, second), *signature))
        return std::nullopt;

    const json payload = json::parse(*payload_bytes, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) return std::nullopt;
    if (!is_text(member(payload, "iss"), issuer)) return std::nullopt;
    const json* aud = member(payload, "aud");
    // "aud" may be a single string or an array; in an array one entry equal to client_id is
    // enough, and entries of other types are passed over.
    bool audience = is_text(aud, client_id);
    if (!audience && aud != nullptr && aud->is_array())
        for (const json& a : *aud) audience = audience || is_text(&a, client_id);
    if (!audience) return std::nullopt;
    if (!exp_ok(member(payload, "exp"), now) || !nbf_ok(member(payload, "nbf"), now))
        return std::nullopt;
    if (!is_text(member(payload, "nonce"), nonce)) return std::nullopt;
    // The subject identifies the account when a later sign-in is compared with the saved one, so a
    // blank value is refused. The email is optional, and a missing or non-string one leaves the
    // field empty.
    const json* sub = member(payload, "sub");
    if (sub == nullptr || !sub->is_string() ||
        common::text::is_blank(sub->get_ref<const std::string&>()))
        return std::nullopt;
    Identity identity{sub->get<std::string>(), std::nullopt};
    if (const json* email = member(payload, "email"); email != nullptr && email->is_string())
        identity.email = email->get<std::string>();
    return identity;
}

}  // namespace brelk::providers::oauth
