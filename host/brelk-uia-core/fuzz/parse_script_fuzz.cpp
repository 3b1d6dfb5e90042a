// libFuzzer entry for the UI-automation script checker.
#include <cstddef>
#include <cstdint>

#include "parse_script_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::uia::fuzz::check_parse_script(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
