#pragma once

// SHA-256 as lower-case hex, e.g. message ids derived from "<session id>:<client id>".
//
//     std::string h = platform::sha256_hex(text);

#include <string>
#include <string_view>

namespace brelk::platform {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces.
//
//     platform::Sha256 hash;
//     hash.update(head);
//     hash.update(tail);
//     std::string digest = hash.finish();  // 32 raw bytes
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::string_view bytes);
    // The 32-byte digest of everything given to update; call once.
    std::string finish();

  private:
    void* ctx_;
};

}  // namespace brelk::platform
