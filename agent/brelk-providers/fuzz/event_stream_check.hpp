#pragma once

// The property the event-stream reader must keep for any body: it ends, every
// event's data is valid UTF-8, and the events do not depend on how the body
// arrives (whole, byte by byte, or in pieces of any size).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/sse.hpp"

namespace brelk::providers::fuzz {

// The data of each event of `body` read in pieces of `piece` bytes; a read failure ends the
// list with its text.
inline std::vector<std::string> event_data(std::string_view body, std::size_t piece) {
    std::vector<std::string> out;
    const auto read = [](std::string bytes, std::size_t size,
                         std::vector<std::string>& events) -> boost::asio::awaitable<void> {
        sse::EventDataReader reader(http_client::memory_body(std::move(bytes), size));
        while (true) {
            auto next = co_await reader.next_data({});
            if (!next) {
                events.push_back("ERROR:" + next.error().message);
                co_return;
            }
            if (!*next) co_return;
            events.push_back(std::move(**next));
        }
    };
    boost::asio::io_context io;
    std::exception_ptr error;
    boost::asio::co_spawn(io, read(std::string(body), piece, out),
                          [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error) std::rethrow_exception(error);
    return out;
}

[[noreturn]] inline void broken(const char* what, std::string_view body) {
    std::fprintf(stderr, "%s (%zu bytes)\n", what, body.size());
    std::abort();
}

inline void check_event_stream(std::string_view body) {
    const auto whole = event_data(body, body.size() + 1);
    for (const auto& data : whole) {
        if (!common::text::is_valid_utf8(data)) broken("an event whose data is not UTF-8", body);
    }
    // The first byte picks one more piece size, so the fuzzer tries every split.
    const std::size_t chosen = body.empty() ? 2 : 1 + static_cast<unsigned char>(body[0]) % 61;
    for (const std::size_t piece : {std::size_t{1}, chosen}) {
        if (event_data(body, piece) != whole)
            broken("the events depend on the pieces the body came in", body);
    }
}

}  // namespace brelk::providers::fuzz
