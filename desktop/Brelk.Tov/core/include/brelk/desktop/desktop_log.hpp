#pragma once

// The desktop's log: desktop.log in the data folder, one line per event,
//
//     2026-12-17 22:31:05.123 +01:00 [INF] Host connected
//
// rolled at 1 MiB into desktop.1.log and desktop.2.log (three files kept). Several
// desktop processes may append to the same file: each line is written whole under
// a lock on the file, and a process that finds the file rolled by another opens
// the new one. The file is 0600 and never reached through a link. Lines carry
// operation names, type names and result codes: never an error's message, a
// token or a command body.
//
//     auto log = DesktopLog::Create(paths.Root);   // at DesktopLog::MinimumLevel()
//     log->info("Host connected");

#include <spdlog/logger.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop {

enum class LogLevel { Verbose = 0, Debug = 1, Information = 2, Warning = 3, Error = 4, Fatal = 5 };

struct DesktopLog {
    static constexpr std::uint64_t kSizeLimit = 1048576;
    static constexpr int kFilesKept = 3;

    // BRELK_TOV_LOG_LEVEL as a level name (any letter case) or number 0 to 5; else
    // Information.
    static LogLevel MinimumLevel(
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment);

    // The level's name as the host reads it: "Verbose", "Debug", "Information", "Warning",
    // "Error" or "Fatal".
    static std::string_view LevelName(LogLevel level) noexcept;

    // The logger of <data folder>/desktop.log at the given level.
    static std::shared_ptr<spdlog::logger> Create(const std::filesystem::path& data_folder,
                                                  LogLevel level = MinimumLevel());

    // The logger's level for one of ours.
    static spdlog::level::level_enum ToSpdlog(LogLevel level) noexcept;
};

}  // namespace brelk::desktop
