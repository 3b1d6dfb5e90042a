#include "brelk/platform/system_info.hpp"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <fstream>
#include <limits>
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

bool give_back_large_blocks(std::size_t bytes) {
    if (bytes == 0 || bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    // A fixed threshold also stops the allocator from moving it.
    return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
}

}  // namespace brelk::platform
