#include <cstddef>
#include <cstdint>

#include "parse_all.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::git::fuzz::parse_all({reinterpret_cast<const char*>(data), size});
    return 0;
}
