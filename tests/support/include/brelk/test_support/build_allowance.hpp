#pragma once

// Time and memory limits of a test, stretched for the build it runs in.
//
//     EXPECT_LT(elapsed, test_support::time_limit(std::chrono::seconds(1)));
//     EXPECT_LT(growth_mib, test_support::memory_limit_mib(192));
//
// A limit is written for the plain build. Sanitized builds run the same code slower and
// hold more memory for their own bookkeeping, so a check that only asks "is it bounded"
// gets the build's allowance on top; the plain build keeps the limit as written.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace brelk::test_support {

enum class Instrumentation { None, Address, Thread };

// The sanitizer this test program (and the programs built beside it) was compiled with.
constexpr Instrumentation instrumentation() {
#if defined(__SANITIZE_ADDRESS__)
    return Instrumentation::Address;
#elif defined(__SANITIZE_THREAD__)
    return Instrumentation::Thread;
#else
    return Instrumentation::None;
#endif
}

// Whether malloc and free are the C library's: sanitizers put their own allocator in their
// place, which takes no mallopt settings and which mallinfo does not see.
constexpr bool uses_system_allocator() { return instrumentation() == Instrumentation::None; }

// How many times longer this build may take than the plain build for the same work.
constexpr int slowdown_factor() {
    switch (instrumentation()) {
        case Instrumentation::Address:
            return 3;
        case Instrumentation::Thread:
            return 10;
        case Instrumentation::None:
            break;
    }
    return 1;
}

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> time_limit(std::chrono::duration<Rep, Period> plain) {
    return plain * slowdown_factor();
}

namespace detail {

// A whole-number option `name=<n>` of a sanitizer's option list, or `fallback`.
inline long sanitizer_option(std::string_view options, std::string_view name, long fallback) {
    std::size_t at = 0;
    while (at < options.size()) {
        const std::size_t end = std::min(options.find_first_of(": ", at), options.size());
        const std::string_view item = options.substr(at, end - at);
        if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
            const std::string_view value = item.substr(name.size() + 1);
            long number = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return fallback;
                number = number * 10 + (c - '0');
            }
            return value.empty() ? fallback : number;
        }
        at = end + 1;
    }
    return fallback;
}

}  // namespace detail

// A resident-memory limit in MiB for a process of this build that the plain build keeps
// under `plain_mib`. AddressSanitizer keeps freed blocks in a quarantine before it hands
// their memory out again (256 MiB unless ASAN_OPTIONS sets quarantine_size_mb), so a
// process that moves much data through short-lived buffers holds up to that much more,
// and it shadows each eight bytes it uses with one. ThreadSanitizer shadows each eight
// bytes it uses with four times as many.
inline long memory_limit_mib(long plain_mib) {
    switch (instrumentation()) {
        case Instrumentation::Address: {
            const char* options = std::getenv("ASAN_OPTIONS");
            const long quarantine = detail::sanitizer_option(options != nullptr ? options : "",
                                                             "quarantine_size_mb", 256);
            return plain_mib + plain_mib / 8 + quarantine;
        }
        case Instrumentation::Thread:
            return plain_mib * 5;
        case Instrumentation::None:
            break;
    }
    return plain_mib;
}

}  // namespace brelk::test_support
