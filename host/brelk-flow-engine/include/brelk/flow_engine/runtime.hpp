#pragma once

// The child process runner of flow nodes: one call starts a program, feeds its input,
// streams both outputs line by line up to a byte limit, enforces the time-out and returns.
//
//     ProcessSpec spec{.program = "git", .args = {"status"}, .timeout_ms = 60'000,
//                      .capture_limit = 10 << 20, .settings = context.process_settings};
//     ProcessOutcome outcome = co_await runtime::run_process(std::move(spec), stop);
//     if (!outcome) ...  // outcome.error().message == "START_FAILED:git"
//
// Firing `stop`, or dropping the awaiting task, kills the child's process group and reaps it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/flow_engine/runtime_context.hpp"
#include "brelk/platform/process.hpp"

namespace brelk::flow {

// Receives every output line without its line end; true for standard error. Called from the
// reader tasks, so it must be safe to call from any thread.
using LineSink = std::function<void(bool is_stderr, std::string_view line)>;

// What a node asks of the runner.
struct ProcessSpec {
    std::string program;  // a name without '/' is looked up in the child's PATH
    std::vector<std::string> args;
    std::optional<std::string> working_directory;   // used when not blank
    std::optional<std::string> stdin_text;          // none: standard input is the null device
    std::optional<std::string> fallback_directory;  // used when the working directory is blank
    EnvironmentMap environment;                     // set on top of the inherited environment
    std::uint64_t timeout_ms = 0;                   // 0: none
    std::uint64_t capture_limit = 0;                // bytes per stream; 0: unlimited
    LineSink line_sink;
    bool strip_credentials = false;  // drop inherited BRELK_CREDENTIAL_* variables
    std::shared_ptr<const ProcessSettings> settings;
};

// A child that ran (or was killed).
struct ProcessResult {
    std::string stdout_text;
    std::string stderr_text;
    std::int32_t exit_code = -1;  // -1 when unknown: time-out, cancel, or a failed wait
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    bool timed_out = false;
    bool cancelled = false;

    friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

inline constexpr std::string_view kStartFailedPrefix = "START_FAILED:";

// The result, or the start failure "START_FAILED:" + the program as given.
using ProcessOutcome = Result<ProcessResult>;

// The name the node kinds use for the same request.
using ProcessRequest = ProcessSpec;

}  // namespace brelk::flow

namespace brelk::flow::runtime {

// Runs the child to its end on the calling coroutine's executor; never fails otherwise.
boost::asio::awaitable<ProcessOutcome> run_process(ProcessSpec spec,
                                                   common::CancellationToken stop = {});

// Puts the existing folders that the PATH of `environment` (or of this process) lacks in
// front of it, in list order.
void prepend_search_path(EnvironmentMap& environment, const std::vector<std::string>& folders);

// Hands every usable record of an agent usage log to the settings' usage sink, then deletes
// the file. Logs above 16 MiB are deleted unread.
void forward_agent_usage(const ProcessSettings& settings, const std::filesystem::path& usage_log,
                         std::string_view project_path);

// Writes the whole text to a child's standard input, then closes it; errors are dropped and
// nobody waits for the writer.
void write_stdin(const boost::asio::any_io_executor& executor, platform::PipeEnd input,
                 std::string text);

// One captured output stream.
struct CapturedStream {
    std::string text;
    bool truncated = false;
};

// Reads one stream to its end: each line (without CR and LF, its first 64 KiB when longer)
// to the sink, raw lines into the captured text up to `capture_limit` bytes (0: no limit),
// cut at a UTF-8 character boundary. Memory stays bounded by the two limits whatever the
// child writes.
boost::asio::awaitable<CapturedStream> read_output_lines(platform::PipeEnd stream,
                                                         std::uint64_t capture_limit, LineSink sink,
                                                         bool is_stderr);

// The text, followed by "\n[brelk: <stream> truncated at 10485760 bytes]" when truncated.
std::string truncation_note(std::string text, bool truncated, std::string_view stream_name);

}  // namespace brelk::flow::runtime
