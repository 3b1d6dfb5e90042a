#pragma once

// Identifiers that sort by creation time across milliseconds: 26 characters of Crockford
// base32 over 48 bits of UTC milliseconds and 80 random bits.
//
//     Ulid::NewId();                 // "01JF3Q5Z8Q4W7K2M9X0B1C2D3E"
//     Ulid::Encode(bytes);           // 16 zero bytes give 26 '0'

#include <array>
#include <cstdint>
#include <string>

namespace brelk::core::Ulid {

// The time now and ten bytes from the kernel's random source.
std::string NewId();

// The 128 bits, most significant first, in 5-bit groups (the first character holds 3).
std::string Encode(const std::array<std::uint8_t, 16>& bytes);

}  // namespace brelk::core::Ulid
