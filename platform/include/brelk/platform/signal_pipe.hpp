#pragma once

// Signals as bytes on a pipe, so that an event loop can learn of them outside
// the signal handler.
//
//     auto pipe = platform::SignalPipe::Open({SIGTERM, SIGINT});
//     watch(pipe->ReadFd(), [&] { for (int sig : pipe->Take()) stop(sig); });
//
// One pipe at a time per process: the handler writes to the descriptor of the
// open one. Destroying it puts the previous actions of its signals back.

#include <initializer_list>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::platform {

class SignalPipe {
  public:
    // Errors: Conflict when another pipe is open; Io when the pipe or an action
    // cannot be set up.
    static Result<SignalPipe> Open(std::initializer_list<int> numbers);

    SignalPipe(SignalPipe&& other) noexcept;
    SignalPipe& operator=(SignalPipe&&) = delete;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;
    ~SignalPipe();

    // Readable when a signal has arrived.
    int ReadFd() const noexcept { return read_; }
    // The signals received since the last call, oldest first; never blocks.
    std::vector<int> Take();

  private:
    SignalPipe(int read, int write, std::vector<int> numbers);

    int read_ = -1;
    int write_ = -1;
    std::vector<int> signals_;
};

}  // namespace brelk::platform
