#include "brelk/code/clean_mode.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/session/archive.hpp"
#include "brelk/session/session_files.hpp"

namespace brelk::code::clean_mode {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletingSuffix = ".brelk-code-deleting";

bool is_hex_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !upper) return false;
    }
    return true;
}

// The entry's kind, not following links.
enum class EntryKind { Missing, Directory, Link, Other };

EntryKind entry_kind(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return EntryKind::Other;
}

// Removes a folder tree; links inside it are removed, never followed.
Status remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());
    return {};
}

// Cleans one session folder under its lock. Gives whether the folder was removed.
Result<bool> clean_locked(const fs::path& root, const fs::path& entry, const std::string& id,
                          bool leftover, std::int32_t days,
                          std::chrono::system_clock::time_point now) {
    if (entry_kind(entry) != EntryKind::Directory) return false;
    if (leftover) {
        if (auto removed = remove_tree(entry); !removed) return std::unexpected(removed.error());
        return true;
    }
    auto archived = session::archive::archive_reference(entry);
    if (!archived) return std::unexpected(archived.error());
    if (*archived) return false;
    if (session::session_files::is_reparse_point(entry / "scratch") ||
        session::session_files::is_reparse_point(entry / "session.json")) {
        return false;
    }
    const auto limit = static_cast<double>(days);
    if (!session::session_files::is_older_than(entry, now, limit)) return false;
    {
        auto file = session::session_files::open_session_json(entry);
        if (!file) {
            if (file.error().kind == ErrorKind::Conflict)
                return false;  // in use by another process
            return std::unexpected(file.error());
        }
        if (!session::session_files::is_older_than(entry, now, limit)) return false;
    }
    const fs::path target = root / (id + std::string(kDeletingSuffix));
    std::error_code ec;
    fs::rename(entry, target, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());
    if (auto removed = remove_tree(target); !removed) return std::unexpected(removed.error());
    return true;
}

}  // namespace

std::string session_lock_name(std::string_view session_id) {
    const std::string user = platform::current_user_id();
    const std::string id = common::text::ascii_lower(session_id);
    return user.empty() ? "brelk-code-session-" + id : "brelk-code-session-" + user + "-" + id;
}

CleanReport clean_sessions(const fs::path& root, std::int32_t days,
                           std::chrono::system_clock::time_point now,
                           const common::CancellationToken& cancel) {
    CleanReport report;
    if (days < 1) {
        report.err = "--older-than requires a positive number of days.\n";
        report.exit_code = 2;
        return report;
    }
    const auto summary = [&report](std::size_t count) {
        report.out += "Removed " + std::to_string(count) + " saved " +
                      (count == 1 ? "session" : "sessions") + ".\n";
    };
    const EntryKind root_kind = entry_kind(root);
    if (root_kind == EntryKind::Link) {
        report.err = "Session store is a link: " + root.string() + "\n";
        summary(0);
        report.exit_code = 1;
        return report;
    }
    if (root_kind != EntryKind::Directory) {
        summary(0);
        return report;
    }
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        report.err = platform::system_error_text(ec.value()) + "\n";
        summary(0);
        report.exit_code = 1;
        return report;
    }
    std::size_t removed = 0;
    bool failed = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (cancel.is_cancelled()) {
            report.exit_code = 130;
            return report;
        }
        const fs::path entry = it->path();
        if (entry_kind(entry) != EntryKind::Directory) continue;
        const std::string name = entry.filename().string();
        std::string id = name;
        const bool leftover = name.ends_with(kDeletingSuffix);
        if (leftover) {
            id = name.substr(0, name.size() - kDeletingSuffix.size());
            if (id.empty()) continue;
        }
        if (!is_hex_id(id)) continue;

        auto lock = platform::lock_named(session_lock_name(id));
        Result<bool> outcome = false;
        if (!lock) {
            outcome = fail(lock.error().kind, "Cannot lock session store " + (root / id).string() +
                                                  ": " + lock.error().message);
        } else {
            outcome = clean_locked(root, entry, id, leftover, days, now);
            lock->release();
        }
        if (!outcome) {
            report.err += "Cannot clean " + entry.string() + ": " + outcome.error().message + "\n";
            failed = true;
        } else if (*outcome) {
            ++removed;
        }
    }
    if (ec) {
        // The listing broke off: what is left unread is reported like a failed entry.
        report.err +=
            "Cannot clean " + root.string() + ": " + platform::system_error_text(ec.value()) + "\n";
        failed = true;
    }
    summary(removed);
    report.exit_code = failed ? 1 : 0;
    return report;
}

int run_clean(const AgentPaths& paths, const command::Clean& args,
              const common::CancellationToken& cancel) {
    const auto report = clean_sessions(paths.data.sessions_root, args.days,
                                       std::chrono::system_clock::now(), cancel);
    if (!report.err.empty()) {
        static_cast<void>(std::fwrite(report.err.data(), 1, report.err.size(), stderr));
        static_cast<void>(std::fflush(stderr));
    }
    if (!report.out.empty()) {
        static_cast<void>(std::fwrite(report.out.data(), 1, report.out.size(), stdout));
        static_cast<void>(std::fflush(stdout));
    }
    return report.exit_code;
}

}  // namespace brelk::code::clean_mode
