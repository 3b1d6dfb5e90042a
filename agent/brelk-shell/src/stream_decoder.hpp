#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "brelk/shell/runner.hpp"

namespace brelk::shell::runner {

// Turns the bytes of one output stream into text pieces: the longest valid prefix of what
// has arrived is one piece, an invalid sequence becomes one U+FFFD, and an incomplete
// sequence at the end waits for the next bytes. Each piece goes to the capture, then to the
// live sink.
class StreamDecoder {
  public:
    StreamDecoder(CapturedOutput& capture, const LiveOutputSink* sink, OutputStream stream)
        : capture_(capture), sink_(sink), stream_(stream) {}

    std::expected<void, ShellError> feed(std::string_view bytes);
    // The end of the stream: an incomplete sequence left over becomes one U+FFFD.
    std::expected<void, ShellError> finish();

  private:
    std::expected<void, ShellError> emit(std::string_view piece);

    CapturedOutput& capture_;
    const LiveOutputSink* sink_;
    OutputStream stream_;
    std::string pending_;
};

// Checks a first line against the ready line (the trailing line feed and carriage return,
// and a leading byte-order mark, are ignored).
std::expected<void, ShellError> check_ready_line(std::string line, const ReadyHandshake& handshake);

}  // namespace brelk::shell::runner
