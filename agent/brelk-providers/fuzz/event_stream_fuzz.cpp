// libFuzzer entry for the reader of model event streams.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "event_stream_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::providers::fuzz::check_event_stream(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
