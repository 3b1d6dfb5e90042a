// The host's module: the whole host behind one entry, loaded by the host program once
// its command line asks for a run (the program runs the watchdog itself).

#include "brelk/tov_host/frame/main.hpp"

extern "C" __attribute__((visibility("default"))) int brelk_tov_host_run(int argc,
                                                                         const char* const* argv) {
    return brelk::host::frame::main(argc, argv);
}
