#pragma once

// Cuts the peer's input into lines: the bytes before each line feed, one trailing carriage
// return removed. Lines are bytes; no length limit.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::acp::utf8_line_reader {

// A source of input blocks. An empty block means end of input.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The next block, or the read error; an error of kind Cancelled when the token fires first.
    virtual boost::asio::awaitable<Result<std::string>> read_block(
        common::CancellationToken cancel) = 0;
};

// Reads a file descriptor (standard input: a pipe, a terminal or a file) on a dedicated
// thread in blocks of 32,768 bytes, handing the blocks over through a channel.
class FdByteSource : public ByteSource {
  public:
    explicit FdByteSource(int fd);
    ~FdByteSource() override;
    FdByteSource(const FdByteSource&) = delete;
    FdByteSource& operator=(const FdByteSource&) = delete;

    boost::asio::awaitable<Result<std::string>> read_block(
        common::CancellationToken cancel) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What next_line gives: a line, or nothing at end of input.
using LineResult = Result<std::optional<std::string>>;

class Utf8LineReader {
  public:
    static constexpr std::size_t block_size = 32768;

    Utf8LineReader(ByteSource& input, common::CancellationToken cancellation);

    // The next line; nothing at end of input; the read error; or an error of kind
    // Cancelled with the text "cancelled" when the cancellation fires while waiting.
    boost::asio::awaitable<LineResult> next_line();

  private:
    ByteSource& input_;
    common::CancellationToken cancellation_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::optional<std::string> partial_;
    bool ended_ = false;
};

}  // namespace brelk::acp::utf8_line_reader
