#pragma once

// What the terminal view talks to: a byte stream of the shell's output to read, a stream for
// the keys to write, and the size, kill and exit of the terminal behind them.
//
//     auto got = connection->ReaderStream().Read(buffer);   // on a reader thread; 0 at the end
//     connection->WriterStream().Write("ls\r");             // any thread, never blocks
//     connection->Resize(120, 32);                          // answered whenever the host answers
//     connection->Dispose();                                // ends reads, writes and resizes

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::desktop {

// A one-way byte stream: a reader stream reads, a writer stream writes; the other direction
// fails with Unsupported, and so do length, position and seeking.
class TerminalStream {
  public:
    virtual ~TerminalStream() = default;
    virtual bool CanRead() const { return false; }
    virtual bool CanWrite() const { return false; }
    bool CanSeek() const { return false; }

    // Up to `buffer.size()` bytes: their count, 0 at the end of the stream.
    virtual Result<std::size_t> Read(std::span<char> buffer);
    virtual Status Write(std::string_view bytes);
    Status Flush() { return {}; }
    Result<std::int64_t> Length() const;
    Result<std::int64_t> Position() const;
    Result<std::int64_t> Seek(std::int64_t offset);
};

class ITerminalConnection {
  public:
    virtual ~ITerminalConnection() = default;
    virtual TerminalStream& ReaderStream() = 0;
    virtual TerminalStream& WriterStream() = 0;
    // Whether Dispose ends a read that is waiting.
    virtual bool SupportsCancellableRead() const = 0;
    virtual int ExitCode() const = 0;
    // Whether the output has ended; answers at once.
    virtual bool WaitForExit(int milliseconds) = 0;
    virtual void Kill() = 0;
    virtual void Resize(int columns, int rows) = 0;
    // Only the first call acts.
    virtual void Dispose() = 0;
};

}  // namespace brelk::desktop
