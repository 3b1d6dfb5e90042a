/*
 * Moves bytes between the program and a shell's pipes, and lets a stop request break off the
 * waiting. read_stream pulls blocks through BufferedReader::read into a StreamDecoder, which
 * passes text on to the capture and the live sink, while write_stdin pushes input the other way.
 * Both poll the pipe together with StopFlag's descriptor, so set() reaches them even while the
 * shell is silent. A separate calculation scales the number of parallel reads by processors and
 * memory in use.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "brelk/shell/runner.hpp"
#include "stream_decoder.hpp"
#include "utf8_text.hpp"

namespace brelk::shell {

Result<std::optional<std::size_t>> BufferedReader::read(std::span<char> out, int stop_fd) {
    // Buffered bytes are older than those still in the pipe, so they go out first and without a
    // poll: with 10 buffered and room for 4, the call returns 4 and keeps 6.
    if (!buffered_.empty()) {
        const std::size_t n = std::min(out.size(), buffered_.size());
        std::memcpy(out.data(), buffered_.data(), n);
        buffered_.erase(0, n);
        return n;
    }
    if (stop_fd >= 0) {
        std::array<pollfd, 2> polls{pollfd{fd_.get(), POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(polls.data(), polls.size(), -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(ErrorKind::Io, std::strerror(errno));
            break;
        }
        // No event on the pipe means the stop descriptor ended the poll. When both are ready the
        // pipe wins, and read_stream sees the stop before its next read.
        if (polls[0].revents == 0) return std::nullopt;
    }
    auto n = fd_.read_some(out);
    if (!n) return std::unexpected(n.error());
    return *n;
}

namespace runner {

StopFlag::StopFlag() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopFlag::set() {
    // Stored before the descriptor is written, so a thread woken by the poll finds the flag
    // already set.
    set_.store(true);
    if (wake_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
    }
}

std::expected<void, ShellError> StreamDecoder::emit(std::string_view piece) {
    // A piece the capture refuses ends the call here and does not reach the live sink.
    if (auto pushed = capture_.push(piece); !pushed)
        return std::unexpected(ShellError::io_text(pushed.error().message));
    if (sink_ != nullptr && *sink_) (*sink_)(stream_, piece);
    return {};
}

std::expected<void, ShellError> StreamDecoder::feed(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string joined;
    if (!pending_.empty()) {
        // With E2 82 kept from the last call and AC arriving now, the joined text is the whole
        // three-byte character. The view then points into `joined`, so pending_ can be refilled
        // below without overwriting what is being scanned.
        joined = std::move(pending_);
        joined.append(bytes);
        bytes = joined;
        pending_.clear();
    }
    while (!bytes.empty()) {
        const utf8::Scan s = utf8::scan(bytes);
        if (s.valid > 0) {
            if (auto ok = emit(bytes.substr(0, s.valid)); !ok) return ok;
            bytes.remove_prefix(s.valid);
        }
        if (bytes.empty()) break;
        if (s.incomplete) {
            pending_.assign(bytes);
            break;
        }
        if (auto ok = emit(kReplacement); !ok) return ok;
        // scan() reports at least one invalid byte here, so the loop moves forward on each pass.
        bytes.remove_prefix(s.invalid);
    }
    return {};
}

std::expected<void, ShellError> StreamDecoder::finish() {
    if (pending_.empty()) return {};
    pending_.clear();
    return emit("\xEF\xBF\xBD");
}

// Ends without error both on a stop and at the end of the stream, but only the end (a read of 0
// bytes) calls finish(); after a stop, an incomplete sequence still waiting in the decoder is
// dropped.
std::expected<void, ShellError> read_stream(BufferedReader& reader, CapturedOutput& capture,
                                            const StopFlag& stop, const LiveOutputSink* sink,
                                            OutputStream stream) {
    StreamDecoder decoder(capture, sink, stream);
    std::array<char, 8192> block{};
    for (;;) {
        if (stop.is_set()) return {};
        auto read = reader.read(block, stop.wake_fd());
        if (!read) return std::unexpected(ShellError::io_text(read.error().message));
        if (!*read) return {};  // stopped
        if (**read == 0) return decoder.finish();
        if (auto fed = decoder.feed(std::string_view(block.data(), **read)); !fed) return fed;
    }
}

void write_stdin(platform::PipeEnd in, std::string_view bytes, const StopFlag& stop) {
    if (!in) return;
    // A shell that exits early breaks the pipe: that is not an error, and the signal it
    // raises stays with this thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    // The stop flag is checked between chunks as well as after each poll; 40000 bytes go out as
    // 16384, 16384 and 7232.
    constexpr std::size_t kChunk = 16384;
    while (!bytes.empty()) {
        if (stop.is_set()) break;
        std::string_view chunk = bytes.substr(0, std::min(kChunk, bytes.size()));
        bool failed = false;
        while (!chunk.empty()) {
            std::array<pollfd, 2> polls{pollfd{in.get(), POLLOUT, 0},
                                        pollfd{stop.wake_fd(), POLLIN, 0}};
            // The pipe is non-blocking and the wait happens here, where a stop can end it; a
            // blocking write to a full pipe could not be woken that way.
            const int r = ::poll(polls.data(), polls.size(), -1);
            if (r < 0 && errno == EINTR) continue;
            if (stop.is_set()) return;
            const ssize_t n = ::write(in.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                failed = true;
                break;
            }
            // A write may accept part of the chunk; the rest goes round the inner loop again.
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        if (failed) break;
        bytes.remove_prefix(std::min(kChunk, bytes.size()));
    }
    // Dropping `in` closes standard input.
}

// Scales the processor count by the share of a 90% memory limit that is still free, and never
// returns less than 1. With 8 processors, total 1000 and available 550, the limit is 900, 450 is
// used, half is left, and the result is 4.
std::size_t parallel_read_capacity(std::size_t cpu, std::optional<MemoryStatus> memory) {
    cpu = std::max<std::size_t>(cpu, 1);
    if (!memory || memory->total == 0) return cpu;
    const std::uint64_t total = memory->total;
    // Clamped so that the subtraction below cannot wrap around.
    const std::uint64_t available = std::min(memory->available, total);
    // Dividing first keeps the product from overflowing, and the second term restores the
    // remainder's part: 1005 gives 900 + 4 = 904.
    const std::uint64_t limit = total / 10 * 9 + (total % 10) * 9 / 10;
    if (available >= total || limit == 0) return cpu;
    const std::uint64_t used = total - available;
    if (used >= limit) return 1;
    const double share = static_cast<double>(limit - used) / static_cast<double>(limit);
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(cpu) * share));
}

std::size_t parallel_read_capacity() {
    return parallel_read_capacity(platform::processor_count(), platform::memory_status());
}

}  // namespace runner

}  // namespace brelk::shell
