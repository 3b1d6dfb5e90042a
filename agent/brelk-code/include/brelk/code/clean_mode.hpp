#pragma once

// `brelk-code clean`: deletes saved sessions that have not changed for a number
// of days, and leftovers of interrupted deletions. Works with running agents:
// a session is deleted only under its per-session lock and while no process
// keeps its session.json open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "brelk/code/data_folder.hpp"
#include "brelk/code/options.hpp"
#include "brelk/common/cancellation.hpp"

namespace brelk::code::clean_mode {

// What a clean run printed and its exit code. `out` and `err` are the whole
// standard output and standard error texts.
struct CleanReport {
    std::string out;
    std::string err;
    int exit_code = 0;
};

// The name of the per-session lock: "brelk-code-session-" + user id + "-" +
// the id in lower case ("brelk-code-session-" + id without a user id).
std::string session_lock_name(std::string_view session_id);

// Cleans the sessions root: sessions older than `days` days at `now` and
// every "<id>.brelk-code-deleting" leftover. Stops at once (exit code 130, no
// summary) when `cancel` has fired.
CleanReport clean_sessions(const std::filesystem::path& sessions_root, std::int32_t days,
                           std::chrono::system_clock::time_point now,
                           const common::CancellationToken& cancel);

// The sub-command: runs clean_sessions over the data folder's sessions root,
// writes its texts and returns its exit code.
int run_clean(const AgentPaths& paths, const command::Clean& args,
              const common::CancellationToken& cancel);

}  // namespace brelk::code::clean_mode
