// libFuzzer entry for the terminal screen.
#include <cstddef>
#include <cstdint>

#include "terminal_screen_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::desktop::fuzz::CheckTerminalScreen(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
