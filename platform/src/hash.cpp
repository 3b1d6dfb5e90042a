/*
 * Computes SHA-256 through OpenSSL, either in one call as hex text or piecewise through a context
 * that update() feeds and finish() closes.
 */
#include "brelk/platform/hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "brelk/platform/random.hpp"

namespace brelk::platform {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return to_hex(digest, sizeof digest);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Returns the 32 raw digest bytes, not hex text as sha256_hex() does. Finalising uses up the
// context, so neither update() nor finish() may follow.
std::string Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace brelk::platform
