// libFuzzer entry for the flow reader and writer.
#include <cstddef>
#include <cstdint>

#include "read_flow_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::flow::fuzz::check_read_flow(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
