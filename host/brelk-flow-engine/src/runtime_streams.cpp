#include <errno.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <string>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/runtime.hpp"

namespace brelk::flow::runtime {
namespace {

namespace asio = boost::asio;
namespace text = common::text;
using Descriptor = asio::posix::stream_descriptor;

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kLineBufferKeep = 64 * 1024;
// The longest line the sink gets; the rest of a longer line is read and let go.
constexpr std::size_t kSinkLineLimit = 64 * 1024;
constexpr std::string_view kTruncationLimit = "10485760";
// Captures up to this size grow as strings do; beyond it they take their limit at once.
constexpr std::size_t kSmallCapture = 64 * 1024;
// The largest limit taken in one block; a capture under a larger limit grows as strings do.
constexpr std::uint64_t kLargestReserve = 64ull * 1024 * 1024;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The captured text of one stream, bounded by the capture limit. Past the limit the
// stream is still read to its end (so the child never blocks on a full pipe), but
// nothing more is kept.
class Capture {
  public:
    explicit Capture(std::uint64_t limit) : limit_(limit) {}

    void add(std::string_view piece) {
        if (truncated_ || piece.empty()) return;
        make_room(piece.size());
        if (limit_ == 0 || text_.size() + piece.size() <= limit_) {
            text_.append(piece);
            return;
        }
        const std::size_t room = static_cast<std::size_t>(limit_ - text_.size());
        text_.append(piece.substr(0, room));
        // The byte after the cut continues a character: drop that character's start too.
        if (is_continuation(piece[room])) {
            for (std::size_t back = 1; back <= 3 && back <= text_.size(); ++back) {
                const auto c = static_cast<unsigned char>(text_[text_.size() - back]);
                if (!is_continuation(static_cast<char>(c))) {
                    if (c >= 0xC0) text_.resize(text_.size() - back);
                    break;
                }
            }
        }
        truncated_ = true;
    }

    // The text as valid UTF-8, moved out when it already is.
    CapturedStream finish() {
        if (!text::is_valid_utf8(text_)) text_ = text::sanitize_utf8(text_);
        return {std::move(text_), truncated_};
    }

  private:
    // A capture that outgrows its first blocks takes the whole limit at once instead of
    // doubling towards it: doubling would hold the old and the new block together and
    // leave up to twice the limit allocated. Pages of the block are only resident as
    // they are written.
    void make_room(std::size_t more) {
        if (text_.size() + more <= text_.capacity() || text_.size() + more <= kSmallCapture) return;
        if (limit_ > 0 && limit_ <= kLargestReserve)
            text_.reserve(static_cast<std::size_t>(limit_));
    }

    std::uint64_t limit_;
    std::string text_;
    bool truncated_ = false;
};

// Collects one line for the sink and hands it over without its line end. A line
// longer than kSinkLineLimit reaches the sink cut to its first bytes (on a character
// boundary), so memory stays bounded however long a line the child writes.
class LineAssembler {
  public:
    LineAssembler(const LineSink& sink, bool is_stderr) : sink_(sink), is_stderr_(is_stderr) {}

    void add(std::string_view piece) {
        if (!sink_) return;
        started_ = true;
        if (line_.size() < kSinkLineLimit + 1)
            line_.append(piece.substr(0, kSinkLineLimit + 1 - line_.size()));
    }
    void end_line() {
        if (!sink_) return;
        if (line_.size() > kSinkLineLimit) {
            std::size_t cut = kSinkLineLimit;
            while (cut > 0 && is_continuation(line_[cut])) --cut;
            line_.resize(cut);
        }
        while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r')) line_.pop_back();
        sink_(is_stderr_, text::sanitize_utf8(line_));
        if (line_.capacity() > kLineBufferKeep) {
            std::string().swap(line_);
        } else {
            line_.clear();
        }
        started_ = false;
    }
    bool pending() const { return started_; }

  private:
    const LineSink& sink_;
    bool is_stderr_;
    std::string line_;
    bool started_ = false;  // a line has begun and not yet been handed over
};

asio::awaitable<void> write_all_then_close(platform::PipeEnd input, std::string bytes) {
    try {
        platform::set_nonblocking(input.get());
        Descriptor pipe(co_await asio::this_coro::executor, input.release());
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t n = 0;
            int error = 0;
            {
                platform::PipeSignalGuard guard;  // a child that stopped reading gives EPIPE
                n = ::write(pipe.native_handle(), rest.data(), rest.size());
                error = errno;
            }
            if (n >= 0) {
                rest.remove_prefix(static_cast<std::size_t>(n));
            } else if (error == EAGAIN || error == EWOULDBLOCK) {
                co_await pipe.async_wait(Descriptor::wait_write, asio::use_awaitable);
            } else if (error != EINTR) {
                break;
            }
        }
    } catch (...) {
        // Write errors are dropped; the pipe closes with the descriptor.
    }
}

}  // namespace

void write_stdin(const asio::any_io_executor& executor, platform::PipeEnd input, std::string text) {
    asio::co_spawn(executor, write_all_then_close(std::move(input), std::move(text)),
                   asio::detached);
}

asio::awaitable<CapturedStream> read_output_lines(platform::PipeEnd stream,
                                                  std::uint64_t capture_limit, LineSink sink,
                                                  bool is_stderr) {
    Capture capture(capture_limit);
    LineAssembler line(sink, is_stderr);
    try {
        platform::set_nonblocking(stream.get());
        Descriptor pipe(co_await asio::this_coro::executor, stream.release());
        std::array<char, kReadBuffer> buffer{};
        for (;;) {
            auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer),
                                                         asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::eof || (!ec && n == 0)) break;
            if (ec) co_return CapturedStream{};
            std::string_view chunk(buffer.data(), n);
            while (!chunk.empty()) {
                const auto newline = chunk.find('\n');
                const auto piece =
                    chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1);
                capture.add(piece);
                line.add(piece);
                if (newline != std::string_view::npos) line.end_line();
                chunk.remove_prefix(piece.size());
            }
        }
        if (line.pending()) line.end_line();
    } catch (...) {
        co_return CapturedStream{};
    }
    co_return capture.finish();
}

std::string truncation_note(std::string captured, bool truncated, std::string_view stream_name) {
    std::string result = std::move(captured);
    if (truncated) {
        result += "\n[brelk: ";
        result += stream_name;
        result += " truncated at ";
        result += kTruncationLimit;
        result += " bytes]";
    }
    return result;
}

}  // namespace brelk::flow::runtime
