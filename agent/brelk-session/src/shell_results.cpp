/*
 * Turns the end of a shell command into the JSON handed back to the model and the ToolOutcome
 * carried by session events. run_command_task runs the command and streams its text into
 * CommandCaptures. Once it has ended, shell_result_json journals the output first, then builds the
 * JSON and adds the journal's event id. background_result folds each way a background task can end
 * into one record with a "state". Failures travel as values, and report_call_result sends the
 * finished event.
 */
#include "brelk/session/shell_results.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "brelk/common/text.hpp"
#include "fsio.hpp"

namespace brelk::session::shell_tool {
namespace {

// A capture as the journal reads it: in-memory text, or the spill file opened anew
// (its own descriptor, so the writer's position is never moved).
struct JournalCapture {
    // Borrows from its neighbours or from the capture: in the spill case it holds the raw
    // descriptor of fd and the address of guard. Both must outlive each use of view, so the struct
    // is filled in place and not moved.
    journal::CapturedOutput view;
    fsio::Fd fd;
    std::mutex guard;
};

Status prepare_capture(const shell::CapturedOutput& capture, JournalCapture& out) {
    if (const auto path = capture.spill_path(); capture.spilled() && path) {
        // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and
        // O_CLOEXEC keeps the descriptor out of programs started later.
        out.fd.reset(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!out.fd.valid())
            return fail(ErrorKind::Io, "Cannot read captured output " + path->string() + ".");
        out.view = journal::CaptureFile{out.fd.get(), &out.guard};
    } else {
        out.view = std::string_view(capture.head());
    }
    return {};
}

}  // namespace

void CommandCaptures::push(shell::OutputStream stream, std::string_view text) {
    // Counted in UTF-16 units, not bytes: a three-byte character such as the euro sign adds 1.
    const auto units = common::text::utf16_length(text);
    if (stream == shell::OutputStream::Stdout) {
        out_.push(text);
        out_chars_ += units;
    } else {
        err_.push(text);
        err_chars_ += units;
    }
}

boost::asio::awaitable<shell::ShellOutcome> run_command_task(
    std::shared_ptr<const shell::ShellRunner> runner, std::string command,
    std::shared_ptr<CommandCaptures> captures, common::CancellationToken cancel) {
    // A cancelled token stops the command before the runner is called. The error sits inside the
    // ShellOutcome, so callers see a cancelled run and not a broken task.
    if (cancel.is_cancelled()) co_return std::unexpected(shell::ShellError::cancelled());
    shell::ShellRunRequest request;
    request.script = std::move(command);
    request.cancellation = std::move(cancel);
    if (captures) {
        // The sink holds its own reference to captures, so text can still arrive after other
        // owners have let go.
        request.live_output = std::make_shared<shell::LiveOutputSink>(
            [captures](shell::OutputStream stream, std::string_view text) {
                captures->push(stream, text);
            });
    }
    co_return co_await runner->run(std::move(request));
}

Result<nlohmann::json> shell_result_json(journal::Journal* journal, std::string_view command,
                                         std::string_view tool_call_id,
                                         const shell::ShellResult& result) {
    std::optional<std::uint64_t> event_id;
    if (journal) {
        JournalCapture out;
        JournalCapture err;
        // Journalling comes before the JSON: if a spill file can't be opened or the append fails,
        // the caller gets that error in place of the result, though the command has run.
        if (auto s = prepare_capture(result.out, out); !s) return std::unexpected(s.error());
        if (auto s = prepare_capture(result.err, err); !s) return std::unexpected(s.error());
        const journal::ShellResult record{out.view, err.view, result.exit_code, result.timed_out};
        auto appended = journal::append_shell_result(*journal, command, tool_call_id, record);
        if (!appended) return std::unexpected(appended.error());
        event_id = *appended;
    }
    nlohmann::json json = result.to_json();
    if (event_id) json["eventId"] = *event_id;
    return json;
}

ToolOutcome error_call_result(std::string status, std::string error) {
    ToolOutcome outcome;
    outcome.status = std::move(status);
    // Copied here because the next line moves error away.
    outcome.summary = error;
    outcome.result = nlohmann::json{{"error", std::move(error)}};
    return outcome;
}

ToolOutcome foreground_outcome(nlohmann::json result, std::int32_t exit_code,
                               std::chrono::steady_clock::duration duration) {
    ToolOutcome outcome;
    // Only the exit code decides: 0 gives "completed" and "exit 0", 2 gives "failed" and "exit 2".
    outcome.status = exit_code == 0 ? "completed" : "failed";
    outcome.summary = "exit " + std::to_string(exit_code);
    outcome.duration = duration;
    outcome.result = std::move(result);
    return outcome;
}

std::string task_state(const nlohmann::json& record) {
    if (record.is_object()) {
        if (const auto it = record.find("state"); it != record.end() && it->is_string())
            return it->get<std::string>();
    }
    return "running";
}

ToolOutcome action_outcome(nlohmann::json report, std::chrono::steady_clock::duration duration) {
    ToolOutcome outcome;
    // Status tells whether the action itself worked, so only an "error" key fails it. A report of
    // {"state":"cancelled"} is "completed" with the summary "cancelled".
    const bool failed = report.is_object() && report.contains("error");
    outcome.status = failed ? "failed" : "completed";
    const auto state = report.is_object() ? report.find("state") : report.end();
    outcome.summary = report.is_object() && state != report.end() && state->is_string()
                          ? state->get<std::string>()
                          : "failed";
    outcome.duration = duration;
    outcome.result = std::move(report);
    return outcome;
}

ToolOutcome error_outcome(const providers::ProviderError& error,
                          std::optional<std::chrono::steady_clock::duration> duration) {
    ToolOutcome outcome;
    if (error.cancelled) {
        outcome.status = "cancelled";
        outcome.summary = "cancelled";
        outcome.result = nlohmann::json{{"error", "Command cancelled."}};
    } else {
        outcome.status = "failed";
        outcome.summary = "failed";
        outcome.result = nlohmann::json{{"error", error.message}};
    }
    outcome.duration = duration;
    return outcome;
}

boost::asio::awaitable<nlohmann::json> report_call_result(ToolCallView view, ToolOutcome outcome,
                                                          const events::SessionEvents& events) {
    // Copied before outcome is moved into the event, since the caller still needs the JSON.
    nlohmann::json result = outcome.result;
    events::SessionEvent event = events::ToolCallFinished{std::move(view), std::move(outcome)};
    co_await events::emit(events, std::move(event));
    co_return result;
}

nlohmann::json background_result(const Result<shell::ShellOutcome>& ended, bool cancel_fired,
                                 const CommandCaptures& captures, journal::Journal* journal,
                                 std::string_view command, std::string_view tool_call_id) {
    // There are two layers of failure: ended is empty when the task itself broke, while outcome
    // below is empty when the runner reported an error.
    if (!ended) return nlohmann::json{{"error", ended.error().message}, {"state", "failed"}};
    const shell::ShellOutcome& outcome = *ended;
    if (outcome) {
        auto json = shell_result_json(journal, command, tool_call_id, *outcome);
        if (!json) return nlohmann::json{{"error", json.error().message}, {"state", "failed"}};
        (*json)["state"] = outcome->timed_out        ? "timed_out"
                           : outcome->exit_code == 0 ? "succeeded"
                                                     : "failed";
        return std::move(*json);
    }
    // The captured tails stand in for the output here, as a cancelled run has no ShellResult. A
    // Cancelled error without cancel_fired falls through to "failed".
    if (outcome.error().kind == shell::ShellError::Kind::Cancelled && cancel_fired) {
        nlohmann::json record{{"state", "cancelled"}};
        if (auto out = captures.stdout_tail(); !out.empty()) record["stdout"] = std::move(out);
        if (auto err = captures.stderr_tail(); !err.empty()) record["stderr"] = std::move(err);
        return record;
    }
    return nlohmann::json{{"error", outcome.error().display()}, {"state", "failed"}};
}

}  // namespace brelk::session::shell_tool
