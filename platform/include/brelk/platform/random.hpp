#pragma once

// Randomness from the kernel (getrandom): tokens, identifiers and keys.
//
//     auto key = platform::random_bytes(32);     // Result<std::vector<unsigned char>>
//     std::string id = platform::new_uuid_hex(); // session ids, call ids, ...

#include <cstddef>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Bytes from the system's cryptographic random source (getrandom).
Result<std::vector<unsigned char>> random_bytes(std::size_t count);

// A random version-4 UUID written as 32 lower-case hexadecimal digits, no hyphens.
std::string new_uuid_hex();

// A random version-4 UUID in its hyphenated lower-case form (8-4-4-4-12 digits).
std::string new_uuid_text();

// Lower-case hexadecimal form of the given bytes.
std::string to_hex(const unsigned char* data, std::size_t size);

}  // namespace brelk::platform
