// The host program: answers the version, the help and argument errors and runs the host's
// watchdog itself, and loads the host (the module beside it) only for a run, so that
// these start no more than the C++ runtime.

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brelk/platform/executable.hpp"
#include "brelk/platform/shared_library.hpp"
#include "brelk/tov_host/base/command_line.hpp"
#include "brelk/tov_host/base/watchdog.hpp"

namespace {

namespace host_base = brelk::host::base;

void write_all(std::FILE* stream, std::string_view text) {
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
}

using HostEntry = int (*)(int, const char* const*);

int run_host_module(int argc, const char* const* argv) {
    const auto executable = brelk::platform::executable_path();
    if (!executable) {
        write_all(stderr, "Cannot locate the TOV host executable: the system does not report it\n");
        return 2;
    }
    // By its full path beside this program: no search path is consulted.
    const auto module = brelk::platform::SharedLibrary::open(
        (executable->parent_path() / BRELK_TOV_HOST_MODULE).string());
    if (!module) {
        write_all(stderr, module.error().message + "\n");
        return 1;
    }
    const auto entry = module->symbol<HostEntry>("brelk_tov_host_run");
    if (!entry) {
        write_all(stderr, entry.error().message + "\n");
        return 1;
    }
    return (*entry)(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    if (host_base::is_watchdog_command(args)) return brelk::host::base::watchdog::run(args[1]);
    const auto parsed = host_base::parse_command_line(args);
    if (const auto* early = std::get_if<host_base::EarlyExit>(&parsed)) {
        write_all(stdout, early->out);
        write_all(stderr, early->err);
        return early->code;
    }
    return run_host_module(argc, argv);
}
