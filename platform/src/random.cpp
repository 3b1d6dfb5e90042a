#include "brelk/platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brelk::platform {

Result<std::vector<unsigned char>> random_bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorKind::Io, std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string new_uuid_hex() {
    auto bytes = random_bytes(16);
    if (!bytes) {
        // The kernel's random source does not fail once the system has booted;
        // an identifier without entropy would be worse than stopping.
        throw std::runtime_error(bytes.error().message);
    }
    auto& b = *bytes;
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    return to_hex(b.data(), b.size());
}

std::string new_uuid_text() {
    std::string id = new_uuid_hex();
    for (const std::size_t at : {20u, 16u, 12u, 8u}) id.insert(at, 1, '-');
    return id;
}

}  // namespace brelk::platform
