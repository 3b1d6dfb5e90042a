/*
 * Writes a size-limited text log and keeps a bounded ring of diagnostics in memory, both guarded
 * by one mutex. A reported failure takes both paths: a full line goes to the log, while the ring
 * gets just a category, a known operation name and a source. A failed start also leaves a marker
 * file, which recover_crash_marker in a later run turns into a ring entry and deletes. The helpers
 * in host_log reduce outside text to fixed words and handle the timestamp and marker formats. An
 * observer is called after the mutex is released.
 */
#include "brelk/tov_host/base/host_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_host/base/stores.hpp"

namespace brelk::host::base {

namespace fs = std::filesystem;
namespace text = common::text;

namespace host_log {

namespace {

// Operation names that may appear in logs and diagnostics as they are. known_operation turns a
// name that is not listed here into "unknown", so a new operation has to be added, and the array
// size raised with it.
constexpr std::array<std::string_view, 132> kOperations = {
    "provider-catalog",
    "provider-discover",
    "provider-check",
    "provider-login",
    "provider-save",
    "provider-refresh",
    "provider-drop",
    "provider-mark",
    "provider-add-model",
    "provider-remove-model",
    "provider-context",
    "provider-context-cap",
    "provider-default",
    "list",
    "history",
    "slash-commands",
    "subagents",
    "inspect-subagent",
    "new",
    "focus",
    "discard-empty",
    "delete-empty",
    "archive",
    "restore",
    "delete",
    "page",
    "open",
    "model",
    "send",
    "retry",
    "permission-mode",
    "answer",
    "editPending",
    "sendNow",
    "withdraw",
    "cancelBackground",
    "cancel",
    "seen",
    "release",
    "shutdown",
    "retention",
    "missing-session",
    "session-set-worktree",
    "idle-release",
    "stuck-agent",
    "storage-stats",
    "storage-compact",
    "temp-cleanup",
    "git-retention",
    "automation-retention",
    "usage",
    "usage-stats",
    "usage-clear",
    "board-retention",
    "msg-retention",
    "board-write",
    "board-read",
    "board-grep",
    "board-unfold",
    "board-retract",
    "msg-peers",
    "msg-read",
    "msg-post",
    "msg-send",
    "peer-notice",
    "flow-session",
    "flow-clear-session",
    "flow-run",
    "flow-run-node",
    "flow-replay-node",
    "flow-cancel",
    "flow-journal",
    "flow-debug-continue",
    "flow-debug-step",
    "flow-debug-abort",
    "flow-breakpoints",
    "flow-logs",
    "flow-node-output",
    "flow-recent",
    "flow-seen",
    "flow-validate",
    "flow-organize",
    "flow-create",
    "flow-trigger-save",
    "flow-trigger-delete",
    "flow-trigger-toggle",
    "flow-trigger-run-now",
    "automation-pause",
    "automation-tick",
    "trigger-tick",
    "trigger-fire",
    "trigger-dispatch",
    "file-watcher",
    "git-session",
    "git-clear-session",
    "git-commit-draft-set",
    "git-inspect",
    "git-worktree-detail",
    "git-commit-diff",
    "git-worktree-create",
    "git-merge",
    "git-worktree-remove",
    "git-clean-merged",
    "git-clean-artifacts",
    "git-clean-scratch",
    "git-switch-branch",
    "git-set-base-branch",
    "git-commit",
    "git-discard-file",
    "git-push",
    "git-refresh",
    "git-attribution",
    "scratch-clean",
    "terminal-list",
    "terminal-create",
    "terminal-close",
    "terminal-resize",
    "terminal-kill",
    "terminal-read",
    "policy-get",
    "policy-save-global",
    "policy-reset-global",
    "policy-save-project",
    "policy-reset-project",
    "workspace-trust-set",
    "project-role-skills-list",
    "project-role-skill-save",
    "project-role-skill-reset",
    "db-recover",
    "storage-recover",
    "legacy-cleanup",
    "cleanup-coordinators",
};

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) {
        return haystack.find(n) != std::string_view::npos;
    });
}

// Maps one line of stderr to a fixed phrase, so that no variable part of the line, such as a
// session name or a path, reaches the log. The prefix tests need the phrase at the start of the
// line; the two exception names may stand anywhere in it.
std::string summarize_piece(std::string_view piece) {
    if (piece == "Session cancelled.") return "Session cancelled.";
    if (piece.starts_with("Cannot lock session ")) return "Cannot lock session [details omitted]";
    if (piece.starts_with("Select a model with ")) return "Select a model [details omitted]";
    if (piece.starts_with("Unrecognized command or argument")) {
        return "Unrecognized command or argument [details omitted]";
    }
    if (piece.find("OutOfMemoryException") != std::string_view::npos) {
        return "OutOfMemoryException [details omitted]";
    }
    if (piece.find("StackOverflowException") != std::string_view::npos) {
        return "StackOverflowException [details omitted]";
    }
    return "[unstructured stderr omitted]";
}

// Looks a member up under its camelCase name first and its PascalCase name second. The result
// points into the object and is valid as long as the object is; null means that neither key
// exists, which differs from a key holding JSON null.
const nlohmann::json* twin(const nlohmann::json& object, const char* camel, const char* pascal) {
    const auto a = object.find(camel);
    if (a != object.end()) return &*a;
    const auto b = object.find(pascal);
    return b != object.end() ? &*b : nullptr;
}

std::optional<std::string> required_text(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

// Picks a category by substring in the lowercased text, and the first match wins, so the order of
// the tests is part of the result. "SQLite connection timed out" is "timeout" because that test
// runs before the one for "sqlite", and "Permission denied" is settled before the test for "io",
// which its letters also contain.
std::string classify_error(std::string_view error) {
    const std::string lower = text::ascii_lower(error);
    if (contains_any(lower, {"timeout", "timed out", "cancel"})) return "timeout";
    if (contains_any(lower, {"access", "permission denied"})) return "access_denied";
    if (contains_any(lower, {"sqlite"})) return "sqlite";
    if (contains_any(lower, {"invalid", "corrupt", "damaged"})) return "invalid_data";
    if (contains_any(lower, {"io", "socket", "pipe"})) return "io";
    return "unexpected";
}

std::string known_operation(std::string_view operation) {
    const bool known =
        std::find(kOperations.begin(), kOperations.end(), operation) != kOperations.end();
    return known ? std::string(operation) : std::string("unknown");
}

std::string source_of(std::string_view operation) {
    if (operation == "db-recover" || operation == "storage-recover") return "HostStorageRecovery";
    return "HostFailure";
}

// Splits the output at CR and LF, drops blank pieces and joins the summaries of the last six with
// " | ". With eight non-blank lines, first is 2 and the first two are left out. A CRLF pair yields
// an empty piece between its two characters, which is dropped like a blank line.
std::string summarize_stderr(std::string_view output) {
    if (text::trim(output).empty()) return "<empty>";
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // start may equal the size: the last piece is then empty and is dropped, and end + 1 moves
    // start past the size, which ends the loop.
    while (start <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        const auto piece = text::trim(output.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(piece);
        start = end + 1;
    }
    const std::size_t first = pieces.size() > 6 ? pieces.size() - 6 : 0;
    std::string out;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (!out.empty()) out += " | ";
        out += summarize_piece(pieces[i]);
    }
    return out;
}

std::string timestamp(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    // floor rounds towards the past, so the remainder is not negative even before 1970: -1 ms
    // becomes second -1 plus 999 ms and prints as 1969-12-31T23:59:59.999+00:00. A plain cast
    // would give second 0 and a negative fraction.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::array<char, 64> buffer{};
    std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out(buffer.data(), n);
    append_fraction(out, std::chrono::nanoseconds(nanos));
    return out + "+00:00";
}

// Appends the shortest of three widths that loses nothing, and nothing at all for zero: 250 ms
// gives ".250", 1500 µs gives ".001500" and 1 ns gives ".000000001". The part must be at least
// zero and below one second, since the buffer holds a dot and nine digits.
void append_fraction(std::string& out, std::chrono::nanoseconds part) {
    auto nanos = static_cast<std::uint32_t>(part.count());
    if (nanos == 0) return;
    int width = 9;
    if (nanos % 1000000 == 0) {
        nanos /= 1000000;
        width = 3;
    } else if (nanos % 1000 == 0) {
        nanos /= 1000;
        width = 6;
    }
    std::array<char, 10> digits{};
    digits[0] = '.';
    // Digits are filled from the right, so the places left over at the front become zeros.
    for (int i = width; i > 0; --i, nanos /= 10)
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + nanos % 10);
    out.append(digits.data(), static_cast<std::size_t>(width) + 1);
}

std::string serialize_marker(const CrashMarker& marker) {
    nlohmann::ordered_json value;
    value["source"] = marker.source;
    value["category"] = marker.category;
    // A missing operation is written as an explicit null, so the key is present in either case;
    // parse_marker reads null back as no operation.
    value["operation"] = marker.operation ? nlohmann::ordered_json(*marker.operation) : nullptr;
    value["exceptionType"] = marker.exceptionType;
    // The replace handler turns bytes that are not valid UTF-8 into the replacement character. The
    // default handler would throw, and the marker would be lost while a startup failure is being
    // recorded.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Accepts a marker in two shapes: an object with the four named members, or an array of exactly
// four in the order source, category, operation, exceptionType. The operation may be null, and in
// the object also absent; the other three must be strings. A wrong type gives no marker rather
// than a partly filled one.
std::optional<CrashMarker> parse_marker(std::string_view input) {
    // Repeated keys of the top object (a key and its PascalCase twin count as one) make
    // the marker invalid; nlohmann would keep the last one silently.
    bool repeated = false;
    std::set<std::string> seen;
    const nlohmann::json::parser_callback_t watch =
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            // Keys of the top object arrive at depth 1; keys of nested objects lie deeper and are
            // not counted.
            if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
                std::string key = parsed.get<std::string>();
                // Lowering the first letter makes "Source" and "source" the same entry in seen, so
                // a marker holding both is refused and twin does not have to choose between them.
                if (!key.empty()) key[0] = text::ascii_lower(key[0]);
                if (!seen.insert(key).second) repeated = true;
            }
            // Returning true keeps the parsed element; the callback just watches and removes
            // nothing.
            return true;
        };
    const auto value = nlohmann::json::parse(input, watch, false);
    if (value.is_discarded() || repeated) return std::nullopt;
    CrashMarker marker;
    if (value.is_array()) {
        if (value.size() != 4) return std::nullopt;
        auto source = required_text(&value[0]);
        auto category = required_text(&value[1]);
        auto type = required_text(&value[3]);
        if (!source || !category || !type) return std::nullopt;
        if (!value[2].is_null() && !value[2].is_string()) return std::nullopt;
        marker = {*source, *category,
                  value[2].is_string() ? std::optional(value[2].get<std::string>()) : std::nullopt,
                  *type};
        return marker;
    }
    if (!value.is_object()) return std::nullopt;
    auto source = required_text(twin(value, "source", "Source"));
    auto category = required_text(twin(value, "category", "Category"));
    auto type = required_text(twin(value, "exceptionType", "ExceptionType"));
    if (!source || !category || !type) return std::nullopt;
    const nlohmann::json* operation = twin(value, "operation", "Operation");
    if (operation != nullptr && !operation->is_null() && !operation->is_string())
        return std::nullopt;
    marker.source = *source;
    marker.category = *category;
    if (operation != nullptr && operation->is_string())
        marker.operation = operation->get<std::string>();
    marker.exceptionType = *type;
    return marker;
}

}  // namespace host_log

// An empty clock is replaced by the system clock here, so write_line can call clock_ without
// testing it.
HostLog::HostLog(fs::path log_path, fs::path crash_marker_path, std::uint64_t size_limit,
                 Clock clock)
    : log_path_(std::move(log_path)),
      marker_path_(std::move(crash_marker_path)),
      size_limit_(size_limit),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

HostLog::~HostLog() { log_stopped(); }

void HostLog::write_line(std::string_view line_text) {
    // The line is put together before the mutex is taken, so the supplied clock does not run under
    // the lock.
    std::string line = host_log::timestamp(clock_());
    line += ' ';
    line += line_text;
    line += '\n';
    const std::lock_guard lock(mutex_);
    append_locked(line);
}

namespace {

// Opens the log for appending without following a link: a link, or anything else
// that is not a regular file, found at its name is removed and a new file made,
// so nothing is ever written through it.
platform::UniqueFd open_log(const fs::path& path) {
    // O_NOFOLLOW makes a link fail with ELOOP. O_NONBLOCK makes a FIFO without a reader fail with
    // ENXIO, where a plain open for writing would wait for one.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    platform::UniqueFd fd(::open(path.c_str(), kFlags, 0600));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) return fd;
    // Any other error, such as missing permission, gives up here and leaves what is at the path
    // alone. What goes on to the unlink is a link, a FIFO without a reader, or something that did
    // open but is not a regular file.
    if (!fd.valid() && errno != ELOOP && errno != ENXIO) return {};
    fd.reset();
    if (::unlink(path.c_str()) != 0) return {};
    // With O_EXCL the open fails if something has appeared at the name again since the unlink,
    // instead of opening it.
    return platform::UniqueFd(::open(path.c_str(), kFlags | O_EXCL, 0600));
}

}  // namespace

// The caller must hold mutex_: the size test, the rename and the write belong together, and two
// threads interleaving them could rotate twice in a row and lose the older log.
void HostLog::append_locked(std::string_view line) {
    // Only a regular log file is rotated; a link in its place is never followed.
    struct stat st {};
    // Rotation happens before the write, when the new line would pass the limit: with a limit of
    // 1000, a file of 990 bytes still takes a line of 10 but is renamed for one of 20. The rename
    // replaces an earlier ".1", so at most one older log is kept.
    if (::lstat(log_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) + line.size() > size_limit_) {
        fs::path older = log_path_;
        older += ".1";
        static_cast<void>(::rename(log_path_.c_str(), older.c_str()));
    }
    const platform::UniqueFd fd = open_log(log_path_);
    if (!fd.valid()) return;
    // A line longer than the whole limit is cut to it, so even a fresh file does not start out
    // above the limit.
    static_cast<void>(platform::write_all(fd.get(), line.substr(0, size_limit_)));
}

// The name is reduced to a known one first, and both the log line and the diagnostic use the
// result. The error text goes into the log line as it is, while error_record passes on just its
// category.
void HostLog::report_failure(std::string_view operation, std::string_view error) {
    const std::string name = host_log::known_operation(operation);
    write_line("command failed action=" + name + " error=" + std::string(error));
    error_record(host_log::source_of(name), name, error);
}

// The returned function holds a plain pointer to this log and must not be called after the log is
// destroyed.
std::function<void(std::string_view, std::string_view)> HostLog::failure_reporter() {
    return [this](std::string_view operation, std::string_view error) {
        report_failure(operation, error);
    };
}

void HostLog::error_record(std::string_view source, std::string_view operation,
                           std::string_view error) {
    HostDiagnostic record;
    record.source = source;
    record.category = host_log::classify_error(error);
    record.operation = std::string(operation);
    // push_diagnostic hands back the observer it read under the lock, and the call is made here
    // with the lock released. An observer can therefore call diagnostics_snapshot or set_observer,
    // which take the same mutex.
    if (auto observer = push_diagnostic(std::move(record)); observer && *observer) (*observer)();
}

// Records the failure three ways: a log line, the marker file for a later run, and a diagnostic
// for this one. The marker holds the category and not the error text. A failed marker write is
// ignored, so the diagnostic is still recorded.
void HostLog::record_startup_failure(std::string_view error) {
    write_line("host failed " + std::string(error));
    const CrashMarker marker{"HostStartup", host_log::classify_error(error), "startup",
                             "HostError"};
    static_cast<void>(write_text_atomic(marker_path_, host_log::serialize_marker(marker)));
    error_record("HostStartup", "startup", error);
}

void HostLog::log_started(pid_t pid) {
    started_.store(true);
    write_line("host started pid=" + std::to_string(pid));
}

void HostLog::log_stopped() {
    // exchange lets one caller see true, so "host stopped" is written once per start even when
    // log_stopped is called and the destructor follows. Without a log_started there is no line.
    if (started_.exchange(false)) write_line("host stopped");
}

void HostLog::log_unfinished_host(std::uint32_t pid, std::int64_t started_ms) {
    const std::chrono::system_clock::time_point started{std::chrono::milliseconds(started_ms)};
    write_line("previous host ended without stopping pid=" + std::to_string(pid) +
               " started=" + host_log::timestamp(started));
}

host_log::Observer HostLog::push_diagnostic(HostDiagnostic record) {
    const std::lock_guard lock(mutex_);
    // The id is assigned under the same lock as the insertion, so ids rise in ring order, and they
    // go on rising when the oldest entries are dropped.
    record.id = ++last_id_;
    ring_.push_back(std::move(record));
    while (ring_.size() > host_log::kRingSize) ring_.pop_front();
    return observer_;
}

void HostLog::set_observer(host_log::Observer observer) {
    const std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<HostDiagnostic> HostLog::diagnostics_snapshot() const {
    const std::lock_guard lock(mutex_);
    return {ring_.begin(), ring_.end()};
}

std::vector<tov::HostDiagnosticEvent> HostLog::diagnostic_events() const {
    std::vector<tov::HostDiagnosticEvent> events;
    const std::lock_guard lock(mutex_);
    events.reserve(ring_.size());
    for (const HostDiagnostic& record : ring_) {
        events.push_back({.id = static_cast<std::int64_t>(record.id),
                          .source = record.source,
                          .category = record.category,
                          .operation = record.operation,
                          .exception_type = record.exceptionType});
    }
    return events;
}

// Moves a marker left by an earlier run into the ring. A marker that cannot be read or parsed
// stays on disk and adds no diagnostic.
void HostLog::recover_crash_marker() {
    std::error_code ec;
    if (!fs::is_regular_file(marker_path_, ec)) return;
    // The temporary UniqueFd lives until the end of the full expression, so the descriptor stays
    // open while pread_all reads from it.
    auto content = platform::pread_all(
        platform::UniqueFd(::open(marker_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)).get());
    if (!content) return;
    const auto marker = host_log::parse_marker(*content);
    if (!marker) return;
    // Removed once its content is in memory, so the next start does not report the same failure
    // again.
    fs::remove(marker_path_, ec);
    HostDiagnostic record;
    record.source = marker->source;
    record.category = marker->category;
    record.operation = marker->operation;
    record.exceptionType = marker->exceptionType;
    // The returned observer is dropped: a recovered entry shows up in snapshots without a call to
    // the observer.
    static_cast<void>(push_diagnostic(std::move(record)));
}

// Session ids are written just when they have the form of a hex id, and the level just when it
// matches the table exactly, case included ("debug" becomes "unknown"). Free text in the binding
// thus cannot add words or line breaks to the log line.
void HostLog::agent_bound(std::uint32_t pid, const tov::AgentBinding& binding) {
    static constexpr std::array<std::string_view, 6> kLevels = {"Verbose", "Debug", "Information",
                                                                "Warning", "Error", "Fatal"};
    const auto id_text = [](const std::optional<std::string>& id) {
        return id && tov::local::is_hex_id(*id) ? text::ascii_lower(*id) : std::string("unknown");
    };
    const bool known_level =
        std::find(kLevels.begin(), kLevels.end(), binding.logLevel) != kLevels.end();
    write_line("agent bound pid=" + std::to_string(pid) + " session=" + id_text(binding.sessionId) +
               " agentSession=" + id_text(binding.agentSessionId) + " generation=" +
               std::to_string(binding.generation) + " mode=" + (binding.resume ? "resume" : "new") +
               " logLevel=" + (known_level ? binding.logLevel : std::string("unknown")));
}

void HostLog::agent_started(std::uint32_t pid) {
    write_line("agent started pid=" + std::to_string(pid));
}

void HostLog::agent_exited(std::uint32_t pid, std::int32_t exit_code,
                           std::string_view error_output) {
    write_line("agent exited pid=" + std::to_string(pid) + " exit=" + std::to_string(exit_code) +
               " stderr=" + host_log::summarize_stderr(error_output));
}

}  // namespace brelk::host::base
