#include "brelk/desktop/detached_process_launcher.hpp"

#include "brelk/platform/detached_spawn.hpp"

namespace brelk::desktop {

Result<DetachedProcess> DetachedProcessLauncher::Start(std::string_view program,
                                                       std::span<const std::string> arguments,
                                                       std::string_view workingDirectory) {
    platform::DetachedSpawn spawn;
    spawn.program = std::string(program);
    spawn.arguments.assign(arguments.begin(), arguments.end());
    spawn.environment = platform::current_environment();
    spawn.working_directory = std::string(workingDirectory);
    auto pid = platform::spawn_detached(spawn);
    if (!pid)
        return fail(ErrorKind::Io,
                    "command not found or could not be started: " + std::string(program));
    return DetachedProcess{static_cast<std::int32_t>(*pid), true};
}

}  // namespace brelk::desktop
