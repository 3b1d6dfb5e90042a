/*
 * Turns inotify into a pollable stream of folder changes. open() makes a non-blocking instance,
 * add() attaches folders to it, and the number add() returns is what ties a later FolderEvent to
 * its folder. wait() reports why it woke and consumes nothing; read_events() then empties the
 * kernel's queue, so after Woke::events a caller has to read before waiting again, or wait()
 * returns at once.
 */
#include "brelk/platform/folder_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace {

// IN_ONLYDIR is a condition rather than an event: adding a watch on something that is not a folder
// fails.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

}  // namespace

Result<FolderWatch> FolderWatch::open() {
    // read_events() relies on IN_NONBLOCK, since the EAGAIN of an empty queue is what ends its
    // loop.
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return fail(ErrorKind::Io, "inotify_init1: " + system_error_text(errno));
    return FolderWatch(std::move(fd));
}

Result<int> FolderWatch::add(int folder_fd) {
    // Through the descriptor, so the folder watched is the folder opened, whatever its
    // path names now.
    const std::string path = "/proc/self/fd/" + std::to_string(folder_fd);
    const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), kMask);
    if (watch < 0) {
        const int error = errno;
        // ENOSPC means here that a limit on watches is reached, not that a disk is full, hence its
        // own error kind.
        return fail(error == ENOSPC ? ErrorKind::Conflict : ErrorKind::Io,
                    "inotify_add_watch: " + system_error_text(error));
    }
    return watch;
}

// The kernel answers a removal with IN_IGNORED, which read_events() passes on as watch_ended.
void FolderWatch::remove(int watch) { ::inotify_rm_watch(fd_.get(), watch); }

FolderWatch::Woke FolderWatch::wait(std::optional<std::chrono::milliseconds> limit,
                                    const WakeFd& wake) const {
    const auto until =
        std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int wait_ms = -1;
        if (limit) {
            // Rounded up so that a remainder below one millisecond does not become a zero wait:
            // with 69.5 ms left after an interrupted poll, the next one waits 70.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
        }
        pollfd polls[2] = {{wake.fd(), POLLIN, 0}, {fd_.get(), POLLIN, 0}};
        const int ready = ::poll(polls, 2, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        // A wake wins over folder events that are ready at the same time; those stay queued for
        // the next call.
        if ((polls[0].revents & POLLIN) != 0) return Woke::wake;
        if ((polls[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) return Woke::events;
        if (ready <= 0) return Woke::time_out;
    }
}

Result<std::vector<FolderEvent>> FolderWatch::read_events() {
    std::vector<FolderEvent> out;
    alignas(struct inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return out;
            return fail(ErrorKind::Io, "inotify read: " + system_error_text(errno));
        }
        if (n == 0) return out;
        // Records vary in length: a 16-byte header plus `len` bytes of padded name. With "a.txt"
        // padded to 16 bytes, the next record starts 32 bytes further on.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            struct inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            FolderEvent event;
            event.watch = header.wd;
            if (header.len > 0) {
                const char* name = buffer + at + sizeof header;  // NUL-padded to `len`
                event.name.assign(name, ::strnlen(name, header.len));
            }
            // An overflow means that the kernel dropped events. It belongs to the whole queue and
            // carries watch -1, so it does not tell which folder missed something.
            event.overflow = (header.mask & IN_Q_OVERFLOW) != 0;
            event.watch_ended = (header.mask & IN_IGNORED) != 0;
            event.folder_itself = (header.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
            event.is_folder = (header.mask & IN_ISDIR) != 0;
            event.content_only = (header.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) != 0 &&
                                 (header.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF)) == 0;
            out.push_back(std::move(event));
            at += static_cast<ssize_t>(sizeof header + header.len);
        }
    }
}

}  // namespace brelk::platform
