#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "brelk/common/error.hpp"

namespace brelk::session::detail {

// An error value for a failed system call, carrying the system's own text.
inline Error errno_error(int err, const std::string& what = {}) {
    std::string message = std::strerror(err);
    if (!what.empty()) message = what + ": " + message;
    if (err == ENOENT || err == ENOTDIR) return Error::not_found(std::move(message));
    if (err == EWOULDBLOCK || err == EBUSY) return Error::conflict(std::move(message));
    return Error::io(std::move(message));
}

}  // namespace brelk::session::detail
