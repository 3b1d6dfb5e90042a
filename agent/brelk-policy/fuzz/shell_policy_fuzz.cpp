// libFuzzer entry for the shell scanner and the command policy's evaluator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell_policy_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brelk::policy::fuzz::check_shell_policy(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
