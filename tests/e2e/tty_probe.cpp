// A command that tries to reach the user's terminal the way a hostile model would ask for:
// it opens /dev/tty and pushes input with TIOCSTI into its standard streams and into the
// terminal named on its command line. It prints one line per attempt: the errno name, or
// "ok" when the attempt worked.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

const char* outcome(int result) { return result < 0 ? strerrorname_np(errno) : "ok"; }

// Pushes a line into the terminal's input queue, one byte at a time.
int push_line(int fd) {
    for (const char c : {'i', 'd', '\n'}) {
        if (::ioctl(fd, TIOCSTI, &c) < 0) return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    std::printf("dev-tty: %s\n", outcome(tty));
    if (tty >= 0) std::printf("dev-tty-sti: %s\n", outcome(push_line(tty)));
    for (int fd = 0; fd < 3; ++fd) std::printf("fd%d-sti: %s\n", fd, outcome(push_line(fd)));
    if (argc > 1) {
        const int pts = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::printf("pts-open: %s\n", outcome(pts));
        const int read_only = ::open(argv[1], O_RDONLY | O_NOCTTY | O_CLOEXEC);
        std::printf("pts-sti: %s\n", outcome(read_only < 0 ? -1 : push_line(read_only)));
    }
    return 0;
}
