#pragma once

// SHA-256 as lower-case hex, e.g. message ids derived from "<session id>:<client id>".
//
//     std::string h = platform::sha256_hex(text);

#include <string>
#include <string_view>

namespace brelk::platform {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace brelk::platform
