#include "brelk/session/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <limits>
#include <vector>

#include "brelk/platform/file_lock.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::journal {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 16384;
constexpr std::size_t kCaptureBlock = 8192;

// Beside the journal, the start offset of an event being written. A writer that
// dies before finishing leaves it behind; the next resume cuts the torn event back.
fs::path pending_path(const fs::path& journal) {
    fs::path p = journal;
    p += ".pending";
    return p;
}

// The journal file opened for appending under an exclusive lock: other processes
// may read it meanwhile, but another writer gets "in use".
Result<platform::FileLock> open_for_append(const fs::path& path) { return platform::FileLock::try_lock(path, 0600); }

void write_pending(const fs::path& journal, std::uint64_t start) {
    fsio::Fd fd(::open(pending_path(journal).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) (void)fsio::write_all(fd.get(), std::to_string(start));
}

void clear_pending(const fs::path& journal) { ::unlink(pending_path(journal).c_str()); }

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
    Status maybe_flush() { return buffer_.size() >= kBufferSize ? flush() : Status{}; }
    Status flush() {
        auto r = fsio::write_all(fd_, buffer_);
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
        append_escaped(w.buffer(), text::to_valid_utf8(*text));
        if (auto r = w.maybe_flush(); !r) return r;
    } else {
        const auto& capture = std::get<CaptureFile>(output);
        std::unique_lock<std::mutex> lock;
        if (capture.guard != nullptr) lock = std::unique_lock(*capture.guard);
        text::Utf8Stream decoder;
        std::vector<char> block(kCaptureBlock);
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(capture.fd, block.data(), block.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int err = errno;
                ::lseek(capture.fd, 0, SEEK_END);
                return std::unexpected(detail::errno_error(err));
            }
            if (n == 0) break;
            offset += n;
            append_escaped(w.buffer(), decoder.feed(std::string_view(block.data(), static_cast<std::size_t>(n))));
            if (auto r = w.maybe_flush(); !r) {
                ::lseek(capture.fd, 0, SEEK_END);
                return r;
            }
        }
        append_escaped(w.buffer(), decoder.finish());
        ::lseek(capture.fd, 0, SEEK_END);
    }
    w.buffer().push_back('"');
    return w.maybe_flush();
}

// Shared steps of every append: open, lock, write, follow-up, cut back on failure.
template <class Compose>
Result<std::optional<std::uint64_t>> append_with(Journal& journal, const std::optional<fs::path>& path,
                                                 std::mutex& mutex, std::uint64_t& last_id, bool& needs_newline,
                                                 Compose&& compose, const FollowUp& follow_up) {
    if (!path) {
        if (follow_up) {
            if (auto r = follow_up(); !r) return std::unexpected(r.error());
        }
        return std::optional<std::uint64_t>{};
    }
    (void)journal;
    std::lock_guard lock(mutex);
    auto fd = open_for_append(*path);
    if (!fd) return std::unexpected(fd.error());
    const off_t start = ::lseek(fd->fd(), 0, SEEK_END);
    if (start < 0) return std::unexpected(detail::errno_error(errno, path->string()));
    write_pending(*path, static_cast<std::uint64_t>(start));
    const std::uint64_t id = last_id + 1;
    auto cut_back = [&](Error e) -> Result<std::optional<std::uint64_t>> {
        (void)::ftruncate(fd->fd(), start);
        clear_pending(*path);
        return std::unexpected(std::move(e));
    };
    LineWriter writer(fd->fd());
    if (needs_newline) writer.buffer().push_back('\n');
    writer.buffer() += "{\"id\":" + std::to_string(id) + ",\"kind\":";
    if (auto r = compose(writer, id); !r) return cut_back(r.error());
    writer.buffer() += "}\n";
    if (auto r = writer.flush(); !r) return cut_back(r.error());
    if (follow_up) {
        if (auto r = follow_up(); !r) return cut_back(r.error());
    }
    clear_pending(*path);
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
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v >= 1 && v <= 9'223'372'036'854'775'806ULL) return v;
        return std::nullopt;
    }
    const auto v = it->get<std::int64_t>();
    if (v >= 1 && v <= 9'223'372'036'854'775'806LL) return static_cast<std::uint64_t>(v);
    return std::nullopt;
}

// Cuts back an event that a crashed writer left unfinished: the pending marker names
// where it began; a tail that is one whole, terminated event is kept.
void repair_torn_event(const fs::path& path) {
    const auto marker = pending_path(path);
    auto text = fsio::read_file(marker);
    if (!text) {
        return;
    }
    std::uint64_t start = 0;
    const auto* first = text->data();
    const auto [ptr, ec] = std::from_chars(first, first + text->size(), start);
    if (ec == std::errc() && ptr == first + text->size()) {
        fsio::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (fd.valid()) {
            struct stat st {};
            if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > start) {
                std::string tail(static_cast<std::size_t>(st.st_size) - start, '\0');
                const ssize_t n = ::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(start));
                bool whole = false;
                if (n == static_cast<ssize_t>(tail.size()) && !tail.empty() && tail.back() == '\n') {
                    std::string_view line(tail);
                    line.remove_suffix(1);
                    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
                    if (line.find('\n') == std::string_view::npos) {
                        const auto value = nlohmann::json::parse(line, nullptr, false);
                        whole = !value.is_discarded() && line_id(value).has_value();
                    }
                }
                if (!whole) (void)::ftruncate(fd.get(), static_cast<off_t>(start));
            }
        }
    }
    ::unlink(marker.c_str());
}

}  // namespace

std::uint64_t Journal::last_id() const {
    std::lock_guard lock(mutex_);
    return last_id_;
}

bool Journal::needs_newline() const {
    std::lock_guard lock(mutex_);
    return needs_newline_;
}

std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[b >> 4]);
                    out.push_back(hex[b & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
}

Result<std::optional<std::uint64_t>> append_event(Journal& journal, std::string_view kind,
                                                  const nlohmann::json& data, const FollowUp& follow_up) {
    auto compose = [&](LineWriter& w, std::uint64_t) -> Status {
        w.buffer().push_back('"');
        append_escaped(w.buffer(), text::to_valid_utf8(kind));
        w.buffer() += "\",\"data\":";
        w.buffer() += dump_compact(data);
        return w.maybe_flush();
    };
    return append_with(journal, journal.path_, journal.mutex_, journal.last_id_, journal.needs_newline_, compose,
                       follow_up);
}

Result<std::optional<std::uint64_t>> append_shell_result(Journal& journal, std::string_view command,
                                                         std::string_view tool_call_id, const ShellResult& result) {
    auto compose = [&](LineWriter& w, std::uint64_t) -> Status {
        w.buffer() += "\"shell\",\"data\":{\"command\":\"";
        append_escaped(w.buffer(), text::to_valid_utf8(command));
        w.buffer() += "\",\"tool_call_id\":\"";
        append_escaped(w.buffer(), text::to_valid_utf8(tool_call_id));
        w.buffer() += "\",\"exitCode\":" + std::to_string(result.exit_code) +
                      ",\"timedOut\":" + (result.timed_out ? "true" : "false") + ",\"stdout\":";
        if (auto r = write_output(w, result.stdout_output); !r) return r;
        w.buffer() += ",\"stderr\":";
        if (auto r = write_output(w, result.stderr_output); !r) return r;
        w.buffer() += "}";
        return {};
    };
    return append_with(journal, journal.path_, journal.mutex_, journal.last_id_, journal.needs_newline_, compose, {});
}

Mark mark(Journal& journal) {
    Mark m;
    if (journal.path_) {
        struct stat st {};
        if (::stat(journal.path_->c_str(), &st) == 0) m.length = static_cast<std::uint64_t>(st.st_size);
    }
    std::lock_guard lock(journal.mutex_);
    m.last_id = journal.last_id_;
    m.needs_newline = journal.needs_newline_;
    return m;
}

void rollback(Journal& journal, const Mark& m) {
    if (!journal.path_) return;
    fsio::Fd fd(::open(journal.path_->c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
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
        if (errno == ENOENT) return {};
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    repair_torn_event(path);
    fsio::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(detail::errno_error(errno, path.string()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return {};
    char last = 0;
    if (::pread(fd.get(), &last, 1, static_cast<off_t>(size - 1)) != 1) {
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    const std::uint64_t search = last == '\n' ? size - 1 : size;
    // Find the start of the last line, reading backwards block by block.
    std::uint64_t line_start = 0;
    std::uint64_t end = search;
    std::vector<char> block(kCaptureBlock);
    bool found = false;
    while (end > 0 && !found) {
        const std::uint64_t len = std::min<std::uint64_t>(end, block.size());
        const std::uint64_t begin = end - len;
        if (::pread(fd.get(), block.data(), len, static_cast<off_t>(begin)) != static_cast<ssize_t>(len)) {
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
    std::string line(size - line_start, '\0');
    if (::pread(fd.get(), line.data(), line.size(), static_cast<off_t>(line_start)) !=
        static_cast<ssize_t>(line.size())) {
        return std::unexpected(detail::errno_error(errno, path.string()));
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(invalid_final(path, e.what()));
    }
    const auto id = line_id(value);
    if (!id) return std::unexpected(invalid_final_id(path));
    journal.last_id_ = *id;
    journal.needs_newline_ = last != '\n';
    return {};
}

}  // namespace brelk::session::journal
