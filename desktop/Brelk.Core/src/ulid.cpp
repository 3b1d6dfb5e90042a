#include "brelk/core/ulid.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "brelk/platform/random.hpp"

namespace brelk::core::Ulid {

std::string NewId() {
    std::array<std::uint8_t, 16> bytes{};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto ms = static_cast<std::uint64_t>(now);
    for (int i = 0; i < 6; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
    const auto random = platform::random_bytes(10);
    if (!random) {
        // The kernel's random source does not fail once the system has booted; an id
        // without entropy could collide with one already in a file.
        std::fprintf(stderr, "brelk: %s\n", random.error().message.c_str());
        std::abort();
    }
    std::copy(random->begin(), random->end(), bytes.begin() + 6);
    return Encode(bytes);
}

std::string Encode(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | bytes[i];
    for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | bytes[i];
    // 130 bits of room for 128: the first group takes the top 3 bits.
    std::string out(26, '0');
    for (int i = 25; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kAlphabet[low & 0x1F];
        low = (low >> 5) | (high << 59);
        high >>= 5;
    }
    return out;
}

}  // namespace brelk::core::Ulid
