#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brelk/common/error.hpp"
#include "brelk/platform/fd_io.hpp"

namespace brelk::session::journal {

// A step that completes a commit after its journal line is on disk; when it fails
// the line is cut back out of the file.
using FollowUp = std::function<Status()>;

// A capture that spilled to a file: the journal reads it from its start under the
// capture's lock and leaves the file position at its end afterwards.
struct CaptureFile {
    int fd = -1;
    std::mutex* guard = nullptr;
};

// One captured output stream of a shell command: text in memory or a capture file.
using CapturedOutput = std::variant<std::string_view, CaptureFile>;

// What the journal records of a finished shell command.
struct ShellResult {
    CapturedOutput stdout_output;
    CapturedOutput stderr_output;
    std::int32_t exit_code = 0;
    bool timed_out = false;
};

// The state before a commit of several events.
struct Mark {
    std::uint64_t length = 0;
    std::uint64_t last_id = 0;
    bool needs_newline = false;
};

// The event journal of one session (events.jsonl), or none when the session keeps
// no journal. One lock serializes every event and its follow-up.
//
// The file is opened at the first event and stays open until the journal is
// destroyed; each event takes the file's writer lock only while it is written, so
// another writer still finds the file in use meanwhile. While the file is open a
// marker beside it (events.jsonl.pending) says that a writer is at work: when the
// writer dies, the next resume finds the marker and cuts back a half-written event.
class Journal {
  public:
    Journal() = default;
    explicit Journal(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return path_; }
    [[nodiscard]] std::uint64_t last_id() const;
    [[nodiscard]] bool needs_newline() const;

  private:
    friend Result<std::optional<std::uint64_t>> append_event(Journal&, std::string_view,
                                                             const nlohmann::json&,
                                                             const FollowUp&);
    friend Result<std::optional<std::uint64_t>> append_event_text(Journal&, std::string_view,
                                                                  std::string_view,
                                                                  const FollowUp&);
    friend Result<std::optional<std::uint64_t>> append_shell_result(Journal&, std::string_view,
                                                                    std::string_view,
                                                                    const ShellResult&);
    friend Mark mark(Journal&);
    friend void rollback(Journal&, const Mark&);
    friend Status resume(Journal&);

    std::optional<std::filesystem::path> path_;
    mutable std::mutex mutex_;
    platform::UniqueFd file_;  // open from the first event on
    std::uint64_t last_id_ = 0;
    bool needs_newline_ = false;
};

// Appends one event {"id","kind","data"}; returns its id, or none without a journal
// (the follow-up still runs then).
Result<std::optional<std::uint64_t>> append_event(Journal& journal, std::string_view kind,
                                                  const nlohmann::json& data,
                                                  const FollowUp& follow_up = {});

// The same with the data given as its compact JSON text (a message already encoded
// for the stored conversation, say).
Result<std::optional<std::uint64_t>> append_event_text(Journal& journal, std::string_view kind,
                                                       std::string_view data_json,
                                                       const FollowUp& follow_up = {});

// Appends one "shell" event, streaming spilled output from its capture file.
// Invalid UTF-8 in the output becomes U+FFFD so the line is always valid JSON.
Result<std::optional<std::uint64_t>> append_shell_result(Journal& journal, std::string_view command,
                                                         std::string_view tool_call_id,
                                                         const ShellResult& result);

Mark mark(Journal& journal);
void rollback(Journal& journal, const Mark& mark);

// Restores the id counter and the line-feed state from the file of a saved session.
// An event left half-written by a crashed writer is cut back first.
Status resume(Journal& journal);

// The compact JSON text used by every session file: keys in ascending byte order,
// no white space, non-ASCII characters as UTF-8, invalid UTF-8 as U+FFFD.
std::string dump_compact(const nlohmann::json& value);

}  // namespace brelk::session::journal
