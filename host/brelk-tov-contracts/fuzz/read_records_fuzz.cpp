// libFuzzer entry for the readers and writers of the host's records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read_records_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::tov::fuzz::check_read_records(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
