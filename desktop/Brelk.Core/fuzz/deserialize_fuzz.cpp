// libFuzzer entry for the desktop's flow text door.
#include <cstddef>
#include <cstdint>

#include "deserialize_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::core::fuzz::check_deserialize(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
