#include "brelk/platform/system_info.hpp"

#include <sys/sysinfo.h>

#include <fstream>
#include <string>
#include <thread>

namespace brelk::platform {

unsigned processor_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::optional<MemoryStatus> memory_status() {
    MemoryStatus status;
    bool have_total = false;
    bool have_available = false;
    if (std::ifstream in("/proc/meminfo"); in) {
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        while (in >> key >> kib) {
            std::getline(in, unit);
            if (key == "MemTotal:") {
                status.total = kib * 1024;
                have_total = true;
            } else if (key == "MemAvailable:") {
                status.available = kib * 1024;
                have_available = true;
            }
        }
    }
    if (have_total && have_available) return status;
    struct sysinfo si {};
    if (::sysinfo(&si) != 0 || si.totalram == 0) return std::nullopt;
    status.total = static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
    status.available = static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
    return status;
}

}  // namespace brelk::platform
