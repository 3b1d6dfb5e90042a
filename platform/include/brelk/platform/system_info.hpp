#pragma once

// Facts about the machine: its processors and its memory.
//
//     if (auto memory = memory_status()) use(memory->available, memory->total);

#include <cstdint>
#include <optional>

namespace brelk::platform {

// Logical processors this process may run on, at least 1.
unsigned processor_count();

// Physical memory in bytes: all of it and what is available without swapping.
struct MemoryStatus {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

// From /proc/meminfo (MemTotal and MemAvailable), else from sysinfo(2) with free
// memory as the available part; none when neither answers.
std::optional<MemoryStatus> memory_status();

}  // namespace brelk::platform
