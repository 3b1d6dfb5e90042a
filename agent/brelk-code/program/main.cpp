#include <cstdio>
#include <cstring>

#include "brelk/build_info.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("0.1.151+%s (portable)\n", brelk::build_info::source_revision);
        return 0;
    }
    std::fputs("This mode is not available yet.\n", stderr);
    return 1;
}
