#include "brelk/platform/hash.hpp"

#include <openssl/sha.h>

#include "brelk/platform/random.hpp"

namespace brelk::platform {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return to_hex(digest, sizeof digest);
}

}  // namespace brelk::platform
