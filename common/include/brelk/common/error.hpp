#pragma once

#include <expected>
#include <string>
#include <utility>

namespace brelk {

// What went wrong, coarse enough for callers to branch on.
enum class ErrorKind {
    Input,  // bad input from a user, a file or a peer
    NotFound,
    Io,  // the system refused a read, write or call
    Parse,
    Unsupported,
    Cancelled,
    TimedOut,
    Conflict,  // in use, locked, already exists, full
    Closed,    // the other side is gone: a closed channel, a dropped reply
    Internal,
};

// An error value: a kind to branch on and the system's own text to show.
struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;

    static Error input(std::string m) { return {ErrorKind::Input, std::move(m)}; }
    static Error io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
    static Error not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
    static Error parse(std::string m) { return {ErrorKind::Parse, std::move(m)}; }
    static Error cancelled(std::string m) { return {ErrorKind::Cancelled, std::move(m)}; }
    static Error timed_out(std::string m) { return {ErrorKind::TimedOut, std::move(m)}; }
    static Error conflict(std::string m) { return {ErrorKind::Conflict, std::move(m)}; }
    static Error internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }
    static Error closed(std::string m) { return {ErrorKind::Closed, std::move(m)}; }

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace brelk
