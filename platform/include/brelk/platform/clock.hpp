#pragma once

// Time stamps that the programs write.
//
//     std::string stamp = platform::rfc3339_now();  // 2026-12-16T18:34:02.123456+01:00

#include <chrono>
#include <string>

namespace brelk::platform {

// RFC 3339 local time with microseconds and a numeric offset with a colon,
// such as 2026-12-16T18:34:02.123456+01:00.
std::string rfc3339_local(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

}  // namespace brelk::platform
