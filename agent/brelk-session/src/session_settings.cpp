// session.json, the session-folder tests and the live-session index.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"
#include "text.hpp"

namespace brelk::session::session_files {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Rewrites the file in place through the locked descriptor. A shorter document is
// first written padded with spaces to the old length, so a process killed before
// the cut leaves valid JSON behind.
Status write_at_start(int fd, std::string_view bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(detail::errno_error(errno));
    std::string padded(bytes);
    // With 120 old bytes and 100 new ones, 20 spaces are added here and cut off again by ftruncate
    // below. JSON allows trailing whitespace, so the padded file still parses.
    if (static_cast<std::uint64_t>(st.st_size) > padded.size())
        padded.resize(static_cast<std::size_t>(st.st_size), ' ');
    std::size_t done = 0;
    while (done < padded.size()) {
        const ssize_t n =
            ::pwrite(fd, padded.data() + done, padded.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(detail::errno_error(errno));
        }
        // pwrite may write less than asked; the loop goes on from the first unwritten byte.
        done += static_cast<std::size_t>(n);
    }
    // The cut comes after the whole document is written and uses the length without padding.
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        return std::unexpected(detail::errno_error(errno));
    // Success is reported only after the data has been flushed to the device.
    if (::fdatasync(fd) != 0) return std::unexpected(detail::errno_error(errno));
    return {};
}

}  // namespace

std::string new_session_id() { return platform::new_uuid_hex(); }

// Uppercase digits are refused, so an ID has one spelling only.
bool is_session_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Result<fs::path> create_session_dir(const fs::path& sessions_root, std::string_view id) {
    // The ID becomes a path component, so it is checked before the join; 32 hex digits cannot
    // contain a separator or "..".
    if (!is_session_id(id)) return fail(ErrorKind::Input, "Invalid session ID.");
    if (auto r = platform::ensure_private_dir(sessions_root); !r) return std::unexpected(r.error());
    const auto dir = sessions_root / std::string(id);
    if (auto r = platform::ensure_private_dir(dir); !r) return std::unexpected(r.error());
    return dir;
}

Result<platform::FileLock> open_session_json(const fs::path& session_dir) {
    return platform::FileLock::open_exclusive(session_dir / "session.json", true, 0600);
}

// Tries to take the lock and counts only a Conflict error as in use. Other failures, such as a
// file that cannot be opened, give false. A lock obtained here is local to the call.
bool session_in_use(const fs::path& session_dir) {
    auto lock = platform::FileLock::open_exclusive(session_dir / "session.json", false, 0600);
    return !lock && lock.error().kind == ErrorKind::Conflict;
}

// The two flags are defaults for an empty file only; in a file with content the stored values win.
// An empty file yields a dirty document, so the next save writes it out.
Result<SessionSettings> read_session_settings(const platform::FileLock& file, const fs::path& path,
                                              bool read_only, bool archive) {
    auto raw = file.read_all();
    if (!raw) return std::unexpected(raw.error());
    SessionSettings s;
    if (raw->empty()) {
        s.doc = json::object();
        s.doc["readOnly"] = read_only;
        s.doc["archive"] = archive;
        s.read_only = read_only;
        s.archive = archive;
        s.dirty = true;
        return s;
    }
    json doc;
    try {
        doc = json::parse(*raw);
    } catch (const json::exception& e) {
        return fail(ErrorKind::Parse,
                    "Invalid session settings in " + path.string() + ": " + e.what());
    }
    if (!doc.is_object()) {
        return fail(ErrorKind::Parse,
                    "Invalid session settings in " + path.string() + ": Expected an object.");
    }
    const auto ro = doc.find("readOnly");
    const auto ar = doc.find("archive");
    // Both flags must be present and boolean. A file without them is an error and does not fall
    // back to the arguments.
    if (ro == doc.end() || !ro->is_boolean() || ar == doc.end() || !ar->is_boolean()) {
        return fail(ErrorKind::Parse, "Missing readOnly or archive in " + path.string() + ".");
    }
    s.read_only = ro->get<bool>();
    s.archive = ar->get<bool>();
    // The exact bytes are kept so that a failed save can put them back.
    s.raw = std::move(*raw);
    s.doc = std::move(doc);
    s.dirty = false;
    return s;
}

std::string title_from_text(std::string_view text) {
    const auto end = text.find_first_of("\r\n");
    // Without a line break end is npos, and substr takes the whole text.
    const auto line = text.substr(0, end);
    // First 80 Unicode scalar values.
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size() && count < 80) {
        const auto b = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length of the sequence: 0xC3 moves on by 2, 0xE2 by 3, 0xF0 by
        // 4. A stray continuation byte counts as one character.
        i += b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        ++count;
    }
    // A sequence cut off at the end of the line can push i past it, hence the min.
    return text::to_valid_utf8(line.substr(0, std::min(i, line.size())));
}

// Brings title, workspace and isSubagent in the document up to date and returns the title in
// effect. With keep_title a stored string wins over first_text, even an empty one. Nothing is
// written to disk here; dirty is set only when a value differs, and save_session_settings acts on
// it.
std::string session_metadata(SessionSettings& settings, const std::string& workspace,
                             const std::string& first_text, bool keep_title, bool is_subagent) {
    auto& doc = settings.doc;
    std::string title;
    const auto stored = doc.find("title");
    if (keep_title && stored != doc.end() && stored->is_string()) {
        title = stored->get<std::string>();
    } else {
        title = title_from_text(first_text);
    }
    const auto ws = doc.find("workspace");
    const auto t = doc.find("title");
    const auto sub = doc.find("isSubagent");
    const bool same = ws != doc.end() && ws->is_string() && *ws == workspace && t != doc.end() &&
                      t->is_string() && *t == title && sub != doc.end() && sub->is_boolean() &&
                      sub->get<bool>() == is_subagent;
    if (!same) {
        doc["isSubagent"] = is_subagent;
        doc["workspace"] = workspace;
        doc["title"] = title;
        settings.dirty = true;
    }
    return title;
}

void write_fork_keys(SessionSettings& settings, const std::optional<std::string>& cache_key,
                     bool allow_parallel_reads) {
    auto& doc = settings.doc;
    // A missing or blank cache key is stored as no cacheKey at all, so "same" then means that the
    // key is absent, and an old one is erased below.
    const bool blank = !cache_key || text::is_blank(*cache_key);
    const auto forked = doc.find("forked");
    const auto key = doc.find("cacheKey");
    const auto reads = doc.find("allowParallelReads");
    const bool same_key =
        blank ? key == doc.end() : (key != doc.end() && key->is_string() && *key == *cache_key);
    if (forked != doc.end() && *forked == true && same_key && reads != doc.end() &&
        reads->is_boolean() && reads->get<bool>() == allow_parallel_reads) {
        return;
    }
    doc["forked"] = true;
    if (blank) {
        doc.erase("cacheKey");
    } else {
        doc["cacheKey"] = *cache_key;
    }
    doc["allowParallelReads"] = allow_parallel_reads;
    settings.dirty = true;
}

std::expected<void, std::string> save_session_settings(SessionSettings& settings,
                                                       const platform::FileLock& file) {
    if (!settings.dirty) return {};
    const auto bytes = journal::dump_compact(settings.doc);
    // If the write fails, the earlier bytes are put back as far as possible and the first error is
    // reported. For a new file raw is empty, so this cuts the file to zero length, which the
    // reader takes as a fresh session. dirty stays set, so a later save tries again.
    if (auto r = write_at_start(file.fd(), bytes); !r) {
        (void)write_at_start(file.fd(), settings.raw);
        return std::unexpected(r.error().message);
    }
    settings.raw = bytes;
    settings.dirty = false;
    return {};
}

// Both files must pass the path check; a folder with session.json alone is not a session.
bool is_session_dir(const fs::path& dir) {
    return paths::verify_plain_path(dir / "session.json", false).has_value() &&
           paths::verify_plain_path(dir / "scratch" / "messages.json", false).has_value();
}

// Age is counted from the newer of messages.json and events.jsonl, and from session.json only if
// neither is a plain file. Whenever the age cannot be told the answer is false, so the folder does
// not count as old.
bool is_older_than(const fs::path& dir, std::chrono::system_clock::time_point now, double days) {
    const auto messages = dir / "scratch" / "messages.json";
    const auto events = dir / "events.jsonl";
    if (is_reparse_point(messages) || is_reparse_point(events)) return false;
    std::optional<std::int64_t> latest;
    for (const auto& p : {messages, events}) {
        auto info = fsio::stat_nofollow(p);
        if (info && !info->is_dir && !info->is_link)
            latest = std::max(latest.value_or(info->modified_ns), info->modified_ns);
    }
    if (!latest) {
        auto info = fsio::stat_nofollow(dir / "session.json");
        if (!info || info->is_dir || info->is_link) return false;
        latest = info->modified_ns;
    }
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // A modification time in the future, for example after a clock change, never counts as old.
    if (*latest > now_ns) return false;
    // The division by 100 gives ticks of 100 ns, ten million to a second. An age of 172,800
    // seconds is 2.0 days, and the strict comparison means it is not older than 2.
    const double age_days = static_cast<double>((now_ns - *latest) / 100) / 10'000'000.0 / 86400.0;
    return age_days > days;
}

// Start with position 0 and pass the same variable again to go on; it is moved past each entry
// looked at, including the one returned. Without a workspace every entry matches. The pointer
// refers into entries, so it is valid only while that list is unchanged.
const SessionIndexEntry* SessionIndex::next_in_workspace(
    std::size_t& position, const std::optional<std::string>& workspace) const {
    // Folds ASCII letters only and keeps the length, which is why sizes can be compared first to
    // avoid most of the copying.
    auto fold = [](std::string s) {
        for (auto& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    while (position < entries.size()) {
        const auto& e = entries[position++];
        if (!workspace) return &e;
        if (e.working_dir.size() == workspace->size() && fold(e.working_dir) == fold(*workspace))
            return &e;
    }
    return nullptr;
}

}  // namespace brelk::session::session_files
