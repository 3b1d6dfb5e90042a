/*
 * Keeps an append-only file of events, one JSON object to a line with ids that rise by one. The
 * append functions differ only in the callback that writes an event's kind and data; `append_with`
 * does the shared work of opening, locking, numbering, writing and undoing. The last id and the
 * missing-newline flag are shared state under the journal's mutex. An existing journal has to go
 * through `resume` before its first append, or numbering would not continue from the file. `mark`
 * and `rollback` drop events appended in between.
 */
#include "brelk/session/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "brelk/common/json_escape.hpp"
#include "brelk/common/json_write.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/private_dir.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"

namespace brelk::session::journal {
namespace fs = std::filesystem;

namespace {

// The size at which a line's buffer is written out, not a cap: one large piece can take the buffer
// past it.
constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kCaptureBlock = 8192;

// Beside the journal while a writer holds it open. A writer that dies leaves it behind;
// the next resume then cuts a half-written last event back.
fs::path pending_path(const fs::path& journal) {
    fs::path p = journal;
    p += ".pending";
    return p;
}

// Opens the journal for the run's events (creating it, never truncating it) and puts
// the writer's marker beside it.
Status open_for_events(const fs::path& path, platform::UniqueFd& file) {
    // Opened at the first append and then kept, so later appends return here.
    if (file.valid()) return {};
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        const int err = errno;
        // The open creates a missing file, so ENOENT points to a missing folder, which callers can
        // tell from other errors.
        return fail(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                    platform::system_error_text(err));
    }
    // Only the marker's presence counts, so its descriptor closes at the end of this function. A
    // marker that cannot be created does not fail the append.
    fsio::Fd marker(
        ::open(pending_path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    file = std::move(fd);
    return {};
}

// The writer lock of one event: other processes may read the file meanwhile, but
// another writer gets "in use".
class WriterLock {
  public:
    explicit WriterLock(int fd) : fd_(fd) {}
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    // Unlocks only what `take` obtained, so a refused lock is left alone.
    ~WriterLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    // Does not wait for another writer. flock belongs to the open file, so threads sharing this
    // descriptor are kept apart by the journal's mutex instead.
    Status take() {
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return {};
            }
            if (errno == EINTR) continue;
            if (errno == EWOULDBLOCK) return fail(ErrorKind::Conflict, platform::kFileInUseMessage);
            return fail(ErrorKind::Io, platform::system_error_text(errno));
        }
    }

  private:
    int fd_;
    bool held_ = false;
};

// Buffers the pieces of one event line and writes them in blocks.
class LineWriter {
  public:
    explicit LineWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    Status add(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= kBufferSize) return flush();
        return {};
    }
    std::string& buffer() { return buffer_; }
    int fd() const { return fd_; }
    Status maybe_flush() { return buffer_.size() >= kBufferSize ? flush() : Status{}; }
    Status flush() {
        auto r = fsio::write_all(fd_, buffer_);
        // Emptied even when the write failed; the caller then cuts the file back, so the pieces
        // are not needed again.
        buffer_.clear();
        return r;
    }

  private:
    int fd_;
    std::string buffer_;
};

// Writes a captured output as a JSON string.
Status write_output(LineWriter& w, const CapturedOutput& output) {
    w.buffer().push_back('"');
    if (const auto* text = std::get_if<std::string_view>(&output)) {
        common::json::append_escaped(w.buffer(), *text);
        if (auto r = w.maybe_flush(); !r) return r;
    } else {
        const auto& capture = std::get<CaptureFile>(output);
        std::unique_lock<std::mutex> lock;
        // The guard, if there is one, is held for the whole copy, so whoever shares it cannot
        // change the capture halfway.
        if (capture.guard != nullptr) lock = std::unique_lock(*capture.guard);
        // One escaper serves all blocks, because a block of 8192 bytes can end in the middle of a
        // UTF-8 character.
        common::json::EscapeStream escaper;
        std::vector<char> block(kCaptureBlock);
        off_t offset = 0;
        for (;;) {
            // pread leaves the descriptor's own offset alone. Each way out then sets that offset
            // to the end, so later writes through the descriptor follow the captured bytes.
            const ssize_t n = ::pread(capture.fd, block.data(), block.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Kept before the lseek, which may change errno.
                const int err = errno;
                ::lseek(capture.fd, 0, SEEK_END);
                return std::unexpected(detail::errno_error(err));
            }
            if (n == 0) break;
            offset += n;
            escaper.feed(w.buffer(), std::string_view(block.data(), static_cast<std::size_t>(n)));
            if (auto r = w.maybe_flush(); !r) {
                ::lseek(capture.fd, 0, SEEK_END);
                return r;
            }
        }
        escaper.finish(w.buffer());
        ::lseek(capture.fd, 0, SEEK_END);
    }
    w.buffer().push_back('"');
    return w.maybe_flush();
}

// Shared steps of every append: open, lock, write, follow-up, cut back on failure.
template <class Compose>
Result<std::optional<std::uint64_t>> append_with(const std::optional<fs::path>& path,
                                                 platform::UniqueFd& file, std::mutex& mutex,
                                                 std::uint64_t& last_id, bool& needs_newline,
                                                 Compose&& compose, const FollowUp& follow_up) {
    // A journal without a path records nothing, but the follow-up still has to run. The empty
    // optional tells the caller that no id was given.
    if (!path) {
        if (follow_up) {
            if (auto r = follow_up(); !r) return std::unexpected(r.error());
        }
        return std::optional<std::uint64_t>{};
    }
    // Held until the follow-up has finished, so a follow-up must not call `last_id`, `mark` or
    // another append on the same journal.
    std::lock_guard lock(mutex);
    if (auto r = open_for_events(*path, file); !r) return std::unexpected(r.error());
    const int fd = file.get();
    WriterLock writer_lock(fd);
    if (auto r = writer_lock.take(); !r) return std::unexpected(r.error());
    // Moves to the end for the writes below, as the file is not opened in append mode, and
    // remembers where this event starts.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    if (start < 0) return std::unexpected(detail::errno_error(errno, path->string()));
    // Stored only on success, so a failed append leaves its id to the next one.
    const std::uint64_t id = last_id + 1;
    // Parts of a long line may already be in the file when a later step fails; cutting at `start`
    // removes them all.
    auto cut_back = [&](Error e) -> Result<std::optional<std::uint64_t>> {
        (void)::ftruncate(fd, start);
        return std::unexpected(std::move(e));
    };
    LineWriter writer(fd);
    // The file ends in a whole event without a line feed, and without this one two events would
    // share a line. If the append fails, the cut removes it again and the flag stays set.
    if (needs_newline) writer.buffer().push_back('\n');
    // The callback goes on from here with the kind as a JSON string and the data member; the
    // closing brace is added below. A finished line looks like
    // {"id":8,"kind":"shell","data":{...}}.
    writer.buffer() += "{\"id\":" + std::to_string(id) + ",\"kind\":";
    if (auto r = compose(writer, id); !r) return cut_back(r.error());
    writer.buffer() += "}\n";
    if (auto r = writer.flush(); !r) return cut_back(r.error());
    // Runs once the event is in the file but before it is counted. If it fails the event is
    // removed, so either both take effect or neither does.
    if (follow_up) {
        if (auto r = follow_up(); !r) return cut_back(r.error());
    }
    needs_newline = false;
    last_id = id;
    return std::optional<std::uint64_t>{id};
}

Error invalid_final(const fs::path& path, const std::string& why) {
    return Error::parse("Invalid final event in " + path.string() + ": " + why);
}

Error invalid_final_id(const fs::path& path) {
    return Error::parse("Invalid final event ID in " + path.string() + ".");
}

// The id of a journal line, when it is a whole event with a valid id.
std::optional<std::uint64_t> line_id(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("id");
    // A number with a fraction or exponent, such as 3.0, is not accepted as an id.
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // The limit is one below the largest signed 64-bit value, so the id after it still fits.
        if (v >= 1 && v <= 9'223'372'036'854'775'806ULL) return v;
        return std::nullopt;
    }
    const auto v = it->get<std::int64_t>();
    if (v >= 1 && v <= 9'223'372'036'854'775'806LL) return static_cast<std::uint64_t>(v);
    return std::nullopt;
}

// Cuts back an event that a writer left unfinished when it died: its marker is still
// there, and the text after the last line feed is not one whole event. Events hold no
// raw line feed, so a half-written one is always that tail.
void repair_torn_event(const fs::path& path) {
    const auto marker = pending_path(path);
    struct stat mark {};
    // No marker means that no writer stopped midway, so the file is left as it is.
    if (::lstat(marker.c_str(), &mark) != 0) return;
    fsio::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.valid()) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
            const auto size = static_cast<std::uint64_t>(st.st_size);
            std::vector<char> block(kCaptureBlock);
            std::uint64_t end = size;
            std::optional<std::uint64_t> tail_start;
            // Reads blocks from the end backwards until a line feed turns up. In a file of 100
            // bytes with its last line feed at offset 69, the tail starts at 70.
            while (end > 0 && !tail_start) {
                const std::uint64_t len = std::min<std::uint64_t>(end, block.size());
                const std::uint64_t begin = end - len;
                if (::pread(fd.get(), block.data(), len, static_cast<off_t>(begin)) !=
                    static_cast<ssize_t>(len))
                    break;
                for (std::uint64_t i = len; i > 0; --i) {
                    if (block[i - 1] == '\n') {
                        tail_start = begin + i;
                        break;
                    }
                }
                end = begin;
            }
            // Without any line feed the whole file is the tail. If a read failed, `start` becomes
            // the file size and nothing is cut.
            const std::uint64_t start = tail_start.value_or(end == 0 ? 0 : size);
            if (start < size) {
                std::string tail(static_cast<std::size_t>(size - start), '\0');
                bool whole = false;
                if (::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(start)) ==
                    static_cast<ssize_t>(tail.size())) {
                    const auto value = nlohmann::json::parse(tail, nullptr, false);
                    // A whole event that lacks only its line feed is kept; `resume` then notes
                    // that the next append must supply it.
                    whole = !value.is_discarded() && line_id(value).has_value();
                }
                if (!whole) (void)::ftruncate(fd.get(), static_cast<off_t>(start));
            }
        }
    }
    ::unlink(marker.c_str());
}

}  // namespace

Journal::~Journal() {
    // The file is open only if this journal appended something. One that did not must leave the
    // marker alone, as it may belong to another writer.
    if (file_.valid() && path_) {
        file_.reset();
        ::unlink(pending_path(*path_).c_str());
    }
}

std::uint64_t Journal::last_id() const {
    std::lock_guard lock(mutex_);
    return last_id_;
}

bool Journal::needs_newline() const {
    std::lock_guard lock(mutex_);
    return needs_newline_;
}

std::string dump_compact(const nlohmann::json& value) {
    // Invalid UTF-8 is replaced, where the library's default would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::optional<std::uint64_t>> append_event(Journal& journal, std::string_view kind,
                                                  const nlohmann::json& data,
                                                  const FollowUp& follow_up) {
    auto compose = [&](LineWriter& w, std::uint64_t) -> Status {
        w.buffer().push_back('"');
        common::json::append_escaped(w.buffer(), kind);
        w.buffer() += "\",\"data\":";
        common::json::append_dump(w.buffer(), data);
        return w.maybe_flush();
    };
    return append_with(journal.path_, journal.file_, journal.mutex_, journal.last_id_,
                       journal.needs_newline_, compose, follow_up);
}

// `data_json` has to be one JSON value without raw line feeds: it goes in as it stands, and the
// journal is read back line by line.
Result<std::optional<std::uint64_t>> append_event_text(Journal& journal, std::string_view kind,
                                                       std::string_view data_json,
                                                       const FollowUp& follow_up) {
    auto compose = [&](LineWriter& w, std::uint64_t) -> Status {
        w.buffer().push_back('"');
        common::json::append_escaped(w.buffer(), kind);
        w.buffer() += "\",\"data\":";
        // Large data goes out as it is, without a copy into the line's buffer.
        if (data_json.size() < kBufferSize) return w.add(data_json);
        // The start of the line has to reach the file before the data that bypasses the buffer.
        if (auto r = w.flush(); !r) return r;
        return fsio::write_all(w.fd(), data_json);
    };
    return append_with(journal.path_, journal.file_, journal.mutex_, journal.last_id_,
                       journal.needs_newline_, compose, follow_up);
}

// Captured output is streamed from its file in blocks, so a large one is not loaded whole. If
// reading it fails, the whole event is cut back.
Result<std::optional<std::uint64_t>> append_shell_result(Journal& journal, std::string_view command,
                                                         std::string_view tool_call_id,
                                                         const ShellResult& result) {
    auto compose = [&](LineWriter& w, std::uint64_t) -> Status {
        w.buffer() += "\"shell\",\"data\":{\"command\":\"";
        common::json::append_escaped(w.buffer(), command);
        w.buffer() += "\",\"tool_call_id\":\"";
        common::json::append_escaped(w.buffer(), tool_call_id);
        w.buffer() += "\",\"exitCode\":" + std::to_string(result.exit_code) +
                      ",\"timedOut\":" + (result.timed_out ? "true" : "false") + ",\"stdout\":";
        if (auto r = write_output(w, result.stdout_output); !r) return r;
        w.buffer() += ",\"stderr\":";
        if (auto r = write_output(w, result.stderr_output); !r) return r;
        w.buffer() += "}";
        return {};
    };
    return append_with(journal.path_, journal.file_, journal.mutex_, journal.last_id_,
                       journal.needs_newline_, compose, {});
}

// Records the file's length along with the id and newline flag, the three things `rollback`
// restores together.
Mark mark(Journal& journal) {
    Mark m;
    if (journal.path_) {
        struct stat st {};
        if (::stat(journal.path_->c_str(), &st) == 0)
            m.length = static_cast<std::uint64_t>(st.st_size);
    }
    std::lock_guard lock(journal.mutex_);
    m.last_id = journal.last_id_;
    m.needs_newline = journal.needs_newline_;
    return m;
}

void rollback(Journal& journal, const Mark& m) {
    if (!journal.path_) return;
    // Uses a descriptor of its own. The journal's open one stays usable, since each append seeks
    // to the end again.
    fsio::Fd fd(::open(journal.path_->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    // With the file out of reach the counters stay too, so they still match its content.
    if (!fd.valid()) return;
    (void)::ftruncate(fd.get(), static_cast<off_t>(m.length));
    fd.reset();
    std::lock_guard lock(journal.mutex_);
    journal.last_id_ = m.last_id;
    journal.needs_newline_ = m.needs_newline;
}

Status resume(Journal& journal) {
    if (!journal.path_) return {};
    const auto& path = *journal.path_;
    std::lock_guard lock(journal.mutex_);
    struct stat probe {};
    if (::lstat(path.c_str(), &probe) != 0) {
        // A missing journal is a new one: nothing to restore.
        if (errno == ENOENT) return {};
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    // Has to come before the last line is read, or a half-written event would make the resume
    // fail.
    repair_torn_event(path);
    fsio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(detail::errno_error(errno, path.string()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return {};
    char last = 0;
    if (::pread(fd.get(), &last, 1, static_cast<off_t>(size - 1)) != 1) {
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    // Leaves the closing line feed out of the search, which would otherwise stop there and find an
    // empty last line. With 100 bytes ending in a line feed, offsets 0 to 98 are searched.
    const std::uint64_t search = last == '\n' ? size - 1 : size;
    // Find the start of the last line, reading backwards block by block.
    std::uint64_t line_start = 0;
    std::uint64_t end = search;
    std::vector<char> block(kCaptureBlock);
    bool found = false;
    // A last line longer than a block takes several rounds. If no line feed is found, the file
    // holds a single line and `line_start` stays 0.
    while (end > 0 && !found) {
        const std::uint64_t len = std::min<std::uint64_t>(end, block.size());
        const std::uint64_t begin = end - len;
        if (::pread(fd.get(), block.data(), len, static_cast<off_t>(begin)) !=
            static_cast<ssize_t>(len)) {
            return std::unexpected(detail::errno_error(errno, path.string()));
        }
        for (std::uint64_t i = len; i > 0; --i) {
            if (block[i - 1] == '\n') {
                line_start = begin + i;
                found = true;
                break;
            }
        }
        end = begin;
    }
    // May include the closing line feed, which the parser skips as white space.
    std::string line(size - line_start, '\0');
    if (::pread(fd.get(), line.data(), line.size(), static_cast<off_t>(line_start)) !=
        static_cast<ssize_t>(line.size())) {
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        // A bad last line that the repair did not cut is an error, not something to drop silently,
        // and the journal's counters stay unchanged.
        return std::unexpected(invalid_final(path, e.what()));
    }
    const auto id = line_id(value);
    if (!id) return std::unexpected(invalid_final_id(path));
    journal.last_id_ = *id;
    // Set when the last event is whole but unterminated, so that the next append starts with a
    // line feed.
    journal.needs_newline_ = last != '\n';
    return {};
}

}  // namespace brelk::session::journal
