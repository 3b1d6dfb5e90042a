/*
 * Builds the detail of one worktree and the diff of one commit from git's output. The detail is
 * read in two parallel waves: status, worktrees and branches come first, since the base branch is
 * chosen from them, and then the net diff, the log and the uncommitted changes. A reading that
 * fails becomes the error of the whole reply, except the log of a branch that has no commit yet.
 * Long listings are cut at fixed limits, and the reply says how much was left out or that
 * something was.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <future>
#include <limits>

#include "brelk/common/text.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/filters.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/repository.hpp"
#include "verbs.hpp"

namespace brelk::git::verbs {
namespace text = common::text;

namespace {

// Untracked files after the first 30 are still read for their line counts, but carry no preview
// lines.
constexpr std::size_t previewed_untracked = 30;
constexpr std::size_t max_untracked_read = 2'097'152;
constexpr std::size_t max_preview_text = 200'000;
// The log is asked for 301 commits, one more than this, so that a surplus record shows the list
// was cut.
constexpr std::size_t max_commits = 300;

std::int32_t count32(std::uint64_t n) {
    // Clamps before narrowing: a count of 3,000,000,000 becomes 2,147,483,647 instead of a
    // negative number.
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

tov::FileChange to_change(parsers::FileDiff diff) {
    tov::FileChange change;
    change.path = std::move(diff.path);
    change.added = count32(diff.added);
    change.removed = count32(diff.removed);
    change.lines = std::move(diff.lines);
    change.kind = static_cast<std::int32_t>(diff.kind);
    change.counts_unavailable = diff.binary;
    return change;
}

std::vector<tov::FileChange> to_changes(std::vector<parsers::FileDiff> files) {
    std::vector<tov::FileChange> changes;
    changes.reserve(files.size());
    for (auto& file : files) changes.push_back(to_change(std::move(file)));
    return changes;
}

// Stands in for a file whose lines are not shown. Setting binary makes to_change report the counts
// as unavailable, which holds for an oversized text file too.
parsers::FileDiff marked(std::string path, bool previewed, std::string line) {
    parsers::FileDiff diff;
    diff.path = std::move(path);
    diff.kind = parsers::DiffKind::Added;
    diff.binary = true;
    if (previewed) diff.lines.push_back(std::move(line));
    return diff;
}

// One untracked file as an added file: its line count and, when previewed, its
// first lines, read without following a link.
parsers::FileDiff untracked_change(const std::string& worktree, const std::string& relative,
                                   bool previewed) {
    const auto full = worktree + "/" + relative;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer. The type is then
    // checked on the open descriptor, so the file tested is the one that gets read.
    const platform::UniqueFd file(
        ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return parsers::unavailable_preview(relative, previewed);
    }
    std::string collected;
    bool more_text = false;
    std::size_t total = 0;
    std::size_t line_feeds = 0;
    // Starting as a line feed, and paired with the total check below, this leaves an empty file at
    // zero lines.
    char last = '\n';
    std::array<char, 16'384> buffer{};
    while (true) {
        // Reads at most one byte past the limit. A file of exactly 2,097,152 bytes gets a last
        // request for 1 byte, meets the end and is accepted; one byte more is enough to mark it as
        // too large.
        const auto want = std::min(buffer.size(), max_untracked_read + 1 - total);
        if (want == 0) break;
        const auto got = ::read(file.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return parsers::unavailable_preview(relative, previewed);
        }
        if (got == 0) break;
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        // A NUL byte in any chunk read makes the file binary, and this is tested before the size.
        if (chunk.find('\0') != std::string_view::npos)
            return marked(relative, previewed, "Binary file");
        total += chunk.size();
        if (total > max_untracked_read) {
            return marked(relative, previewed, tov::tov_text::text("ChangeTooLargeToPreview"));
        }
        line_feeds += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
        last = chunk.back();
        if (previewed) {
            // Keeps the first 200,000 bytes while the line count goes on. With full chunks, twelve
            // of them fill 196,608 bytes, so the thirteenth has room for 3,392 and sets more_text.
            const auto room = max_preview_text - std::min(max_preview_text, collected.size());
            collected.append(chunk.substr(0, room));
            if (chunk.size() > room) more_text = true;
        }
    }
    parsers::FileDiff diff;
    diff.path = relative;
    diff.kind = parsers::DiffKind::Added;
    // A last line without a line feed counts as well: "a\nb" gives 1 + 1 = 2, while "a\n" gives 1.
    diff.added = count32(line_feeds + (total > 0 && last != '\n' ? 1 : 0));
    if (!previewed) return diff;
    if (total == 0) {
        diff.lines.push_back(tov::tov_text::text("CreatedEmptyFile"));
    } else if (more_text) {
        // Text that was cut is not shown in part: one notice replaces it, and the added count
        // stays exact.
        diff.lines.push_back(tov::tov_text::text("ChangeTooLargeToPreview"));
    } else {
        const auto content = text::sanitize_utf8(collected);
        std::string_view rest = content;
        // Stops once the list holds more than preview_max_lines entries, so a long file is not
        // split to its end.
        while (!rest.empty() && diff.lines.size() <= parsers::preview_max_lines) {
            const auto nl = rest.find('\n');
            auto line = rest.substr(0, nl);
            // Drops the carriage return of a CRLF ending, which would otherwise stay at the end of
            // the preview line.
            if (line.ends_with('\r')) line.remove_suffix(1);
            parsers::push_preview_line(diff.lines, "+" + std::string(line));
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
    }
    return diff;
}

// The working tree's changes against HEAD, then the untracked files: at most
// `listed_files_limit` of them, with the count of the rest.
struct DirtyDiff {
    std::vector<tov::FileChange> changes;
    std::int32_t omitted = 0;
};

// The failure of a streamed diff, read as a run's.
Error diff_failure(const GitDiffOutput& out, std::uint64_t timeout_ms) {
    GitOutput run;
    run.stderr_text = out.stderr_text;
    run.code = out.code;
    // A timeout is recognised by its message, so timeout_ms must be the limit the command really
    // ran with; another value would yield a different text and the failure would read as an
    // ordinary one.
    if (out.code < 0 && out.stderr_text == process::timeout_text(timeout_ms))
        run.timed_out_after_ms = timeout_ms;
    return process::run_failure(run);
}

Result<DirtyDiff> dirty_diff(const Call& call, const Repo& repo, const std::string& worktree,
                             const std::vector<StatusEntry>& entries) {
    // The plumbing forms read the index without refreshing it: a porcelain diff would
    // rewrite it under its lock, failing the person's own git commands meanwhile. They find
    // no renames by themselves: -M and -C pair a moved or copied file with its source, as the
    // porcelain diff does, so a moved file reads as one renamed entry, not a whole new file.
    auto command = process::GitCommand::make(
        worktree, {"diff-index", "-p", "-M", "-C", "--no-color", "--unified=3", "HEAD", "--"});
    command.timeout_ms = 20'000;
    auto out = process::run_git_diff(call.service, command, repo.install);
    // A negative code is a failed run rather than an answer from git, so it is reported at once.
    // Only a positive exit code leads to the comparison with the index.
    if (out.code < 0) return std::unexpected(diff_failure(out, command.timeout_ms));
    if (out.code != 0) {
        // No HEAD yet (a repository without commits): the changes against the index.
        out = process::run_git_diff(
            call.service,
            process::GitCommand::make(
                worktree, {"diff-files", "-p", "-M", "-C", "--no-color", "--unified=3"}),
            repo.install);
        // The second command keeps the default time limit, so its failure is matched against that
        // one and not the 20 seconds above.
        if (out.code != 0) return std::unexpected(diff_failure(out, process::default_timeout_ms));
    }
    DirtyDiff dirty;
    dirty.changes = to_changes(std::move(out.files));
    const auto untracked = next_untracked_entry(entries);
    // Past the limit, files are counted; untracked ones are not even read.
    std::size_t total = dirty.changes.size() + untracked.size();
    // The total is taken before this cut. If the limit were 100, then 90 tracked changes and 25
    // untracked files would list 90 + 10 and report 115 - 100 = 15 omitted.
    if (dirty.changes.size() > listed_files_limit) dirty.changes.resize(listed_files_limit);
    for (std::size_t i = 0; i < untracked.size() && dirty.changes.size() < listed_files_limit;
         ++i) {
        // The preview allowance goes by position among the untracked files, however many tracked
        // changes precede them.
        dirty.changes.push_back(
            to_change(untracked_change(worktree, untracked[i].path, i < previewed_untracked)));
    }
    dirty.omitted = count32(total - dirty.changes.size());
    return dirty;
}

struct CommitList {
    std::vector<tov::GitCommitItem> commits;
    bool truncated = false;
};

// Parses the log format that detail asks for: \x1e opens a record, \x1f separates the five fields
// of its first line, and the numstat lines follow. As the separator comes first, the piece before
// the first commit is empty and is skipped.
CommitList read_commits(const std::string& output) {
    CommitList list;
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto sep = rest.find('\x1e');
        auto record = rest.substr(0, sep);
        rest.remove_prefix(sep == std::string_view::npos ? rest.size() : sep + 1);
        // Line breaks are stripped from the front so that the first line found below is the one
        // with the fields.
        while (!record.empty() && (record.front() == '\r' || record.front() == '\n'))
            record.remove_prefix(1);
        if (record.empty()) continue;
        const auto nl = record.find('\n');
        auto head = record.substr(0, nl);
        if (head.ends_with('\r')) head.remove_suffix(1);
        std::vector<std::string_view> parts;
        while (true) {
            const auto unit = head.find('\x1f');
            parts.push_back(head.substr(0, unit));
            if (unit == std::string_view::npos) break;
            head.remove_prefix(unit + 1);
        }
        // A record without all five fields is dropped before the limit is tested, so it neither
        // takes a place nor marks the list as truncated.
        if (parts.size() < 5) continue;
        // The 301st usable record is not stored, it only sets the flag; exactly 300 leave
        // truncated false.
        if (list.commits.size() == max_commits) {
            list.truncated = true;
            break;
        }
        tov::GitCommitItem item;
        item.sha = parts[0];
        item.short_sha = parts[1];
        item.subject = parts[2];
        item.author = parts[3];
        // A date that can't be parsed becomes the current time, so the commit stays in the list.
        item.timestamp_utc = tov::codec::parse_time(parts[4]).value_or(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now()));
        // A record of a single line has no numstat part, and an empty text is parsed for it.
        const auto counts = parse_numstat(nl == std::string_view::npos ? std::string_view{}
                                                                       : record.substr(nl + 1));
        item.added = count32(counts.added);
        item.removed = count32(counts.removed);
        item.files_changed = count32(counts.file_count);
        list.commits.push_back(std::move(item));
    }
    return list;
}

// Where a run of commits came from: consecutive commits of one origin form one group.
struct Origin {
    std::string kind, title;
    std::optional<std::string> id;
    std::optional<std::int32_t> round;
};

// Written out rather than defaulted: g++ 12 at -O3 drops the out-of-line std::optional
// comparisons a defaulted operator== of a function-local type refers to, and the link fails.
bool same_origin(const Origin& a, const Origin& b) {
    return a.kind == b.kind && a.title == b.title && a.id == b.id && a.round == b.round;
}

// Walks the commits in log order and closes a run whenever the origin changes. Origins A, A, B, A
// make three runs, since the later A does not join the first. Without an attribution store the map
// stays empty and all commits share the external origin.
std::vector<tov::GitCommitGroup> group_commits(const Call& call, const std::string& root,
                                               std::vector<tov::GitCommitItem> commits) {
    std::map<std::string, attribution::CommitAttribution> origins;
    if (const auto* store = call.service.attribution())
        origins = attribution::commits_for_repo(*store, root);
    std::vector<tov::GitCommitGroup> groups;
    std::optional<Origin> current;
    std::vector<tov::GitCommitItem> members;
    auto close = [&] {
        // The first call comes before any run has begun and must add nothing.
        if (current)
            push_commit_group(groups, current->kind, current->title, std::move(members),
                              current->id, current->round);
        // A moved-from vector has no specified content, so it is cleared before it takes the next
        // run.
        members.clear();
    };
    for (auto& commit : commits) {
        Origin origin{"external", tov::tov_text::text("GitExternalCommits"), std::nullopt,
                      std::nullopt};
        if (const auto it = origins.find(commit.sha); it != origins.end()) {
            const auto& row = it->second;
            origin = {row.source_kind, row.source_title, row.source_id,
                      row.round_row
                          ? std::optional<std::int32_t>(static_cast<std::int32_t>(*row.round_row))
                          : std::nullopt};
        }
        if (!current || !same_origin(*current, origin)) {
            close();
            current = std::move(origin);
        }
        members.push_back(std::move(commit));
    }
    // The loop closes a run only when another begins, so the last one is closed here; with no
    // commits at all this does nothing.
    close();
    return groups;
}

}  // namespace

// Without a working directory the call's project folder is used. The folder must pass
// require_worktree_path and then exist as a directory before git is run in it.
Reply detail(const Call& call, const std::optional<std::string>& working_directory) {
    auto repo = open_repo(call);
    if (!repo) return std::unexpected(repo.error());
    const auto& root = repo->root;
    auto worktree = require_worktree_path(call.service, repo->install, root,
                                          working_directory.value_or(call.project));
    if (!worktree) return std::unexpected(worktree.error());
    struct stat st {};
    if (::stat(worktree->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(ErrorKind::NotFound, tov::tov_text::text("ProjectFolderUnavailable"));
    }

    // The tasks capture locals by reference, which is sound because both results are fetched
    // before those locals go, and a future from std::async waits in its destructor. Status is read
    // on this thread meanwhile.
    auto entries_task = std::async(
        std::launch::async, [&] { return list_worktrees(call.service, repo->install, root); });
    auto branches_task = std::async(
        std::launch::async, [&] { return list_local_branches(call.service, repo->install, root); });
    auto st_read = status(call.service, repo->install, *worktree, true);
    const auto entries_read = entries_task.get();
    const auto branches_read = branches_task.get();
    // A detail built on a listing git could not give would show a state it does not have.
    if (!st_read) return std::unexpected(st_read.error());
    if (!entries_read) return std::unexpected(entries_read.error());
    if (!branches_read) return std::unexpected(branches_read.error());
    auto& st_summary = *st_read;
    const auto& entries = *entries_read;
    const auto& branches = *branches_read;

    std::map<std::string, std::string> bases;
    if (const auto* store = call.service.attribution())
        bases = attribution::base_branches(*store, root);
    auto recorded = [&](const std::string& folder) -> std::optional<std::string> {
        // The stored bases are looked up by absolute path in ASCII lower case, so a folder has to
        // be put in that form first.
        const auto it = bases.find(text::ascii_lower(tov::local::absolute_path(folder)));
        // A recorded base counts only while it is still a local branch. A name with a leading dash
        // is refused because git could take it for an option.
        if (it == bases.end() || it->second.starts_with('-') ||
            std::find(branches.begin(), branches.end(), it->second) == branches.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    // The default base is the root's recorded branch, else the branch of the first listed
    // worktree, else "main". If nothing is recorded and the first entry is on "trunk", the default
    // is "trunk"; if that entry is detached, it is "main".
    std::string default_base = "main";
    if (auto stored = recorded(root)) {
        default_base = *stored;
    } else if (!entries.empty() && !entries[0].detached && !entries[0].branch.empty()) {
        default_base = entries[0].branch;
    }
    const bool is_main = *worktree == root;
    // Another worktree prefers its own recorded base and falls back to the default one.
    const auto base = is_main ? default_base : recorded(*worktree).value_or(default_base);
    // The main worktree gets no range: its net diff stays empty and its log runs over the history
    // of HEAD instead of the commits since a base.
    const auto range_base =
        is_main ? std::optional<std::string>{} : std::optional<std::string>{base};

    auto net_task = std::async(std::launch::async, [&]() -> Result<std::vector<tov::FileChange>> {
        // A branch that is its own base has no net change, so git is not run for it.
        if (!range_base || range_base->empty() || range_base->starts_with('-') ||
            *range_base == st_summary.head) {
            return std::vector<tov::FileChange>{};
        }
        // Three dots compare HEAD with the merge base. If the base went A, B, C and this branch A,
        // B, D, the diff shows what D did and not the reverse of C.
        auto command = process::GitCommand::make(
            *worktree, {"diff", "--no-color", "--unified=3", *range_base + "...HEAD"});
        command.timeout_ms = 20'000;
        auto out = process::run_git_diff(call.service, command, repo->install);
        if (out.code != 0) return std::unexpected(diff_failure(out, command.timeout_ms));
        return to_changes(std::move(out.files));
    });
    auto log_task = std::async(std::launch::async, [&] {
        std::vector<std::string> args{"log", "-n", "301",
                                      "--format=%x1e%H%x1f%h%x1f%s%x1f%an%x1f%aI", "--numstat"};
        // Two dots leave the commits HEAD has and the base lacks, which in the history A, B, D
        // against A, B, C is D alone.
        if (range_base && !range_base->starts_with('-')) args.push_back(*range_base + "..HEAD");
        auto command = process::GitCommand::make(*worktree, std::move(args));
        command.timeout_ms = 20'000;
        auto read =
            process::parsed(process::run_git(call.service, command, repo->install),
                            [](std::string_view out) { return read_commits(std::string(out)); });
        if (read) return read;
        // A branch without any commit yet has an empty log; git answers that with a failure.
        const auto head = process::run_git(
            call.service,
            process::GitCommand::make(*worktree, {"rev-parse", "--verify", "--quiet", "HEAD"}),
            repo->install);
        // With --verify --quiet, rev-parse exits with 1 and prints nothing when HEAD names no
        // commit. Only then is the failed log an empty list; otherwise the log's own error is
        // returned.
        if (head.code == 1 && text::is_blank(head.stdout_text)) return Result<CommitList>{};
        return read;
    });
    // Runs on this thread beside the two tasks, and both are collected before any error is
    // returned.
    auto dirty_read = dirty_diff(call, *repo, *worktree, st_summary.entries);
    auto net_read = net_task.get();
    auto commits_read = log_task.get();
    // A net diff or a log git could not give is no empty one: the detail is that error.
    if (!dirty_read) return std::unexpected(dirty_read.error());
    auto& dirty = *dirty_read;
    if (!net_read) return std::unexpected(net_read.error());
    if (!commits_read) return std::unexpected(commits_read.error());
    auto net = std::move(*net_read);
    auto commits = std::move(*commits_read);

    tov::GitWorktreeDetail detail;
    detail.worktree_path = *worktree;
    detail.branch = st_summary.head;
    detail.base_branch = base;
    detail.net_diff = std::move(net);
    detail.dirty_diff = std::move(dirty.changes);
    detail.omitted_dirty_files = dirty.omitted;
    const auto& entries_now = st_summary.entries;
    // The statuses are cut on their own, apart from the list of dirty changes, so the two omitted
    // counts can differ.
    const auto listed = std::min(entries_now.size(), listed_files_limit);
    for (std::size_t i = 0; i < listed; ++i) {
        detail.statuses.push_back(
            {entries_now[i].path, entries_now[i].code, entries_now[i].staged});
    }
    detail.omitted_statuses = count32(entries_now.size() - listed);
    // Counts the commits kept, so it stops at 300, and commits_truncated tells that there are
    // more. It has to be read before the list is moved into group_commits.
    detail.total_commits = count32(commits.commits.size());
    detail.commits_truncated = commits.truncated;
    detail.commit_groups = group_commits(call, root, std::move(commits.commits));
    tov::CommandReply reply;
    reply.git_detail = std::move(detail);
    return reply;
}

// A bad SHA, a folder outside the project or a failed git show comes back as a failed action
// inside a normal reply. Only a repository that can't be opened or a path lookup that fails
// becomes the error of the call.
Reply commit_diff(const Call& call, const tov::GitActionRequest& request) {
    tov::CommandReply reply;
    const std::string sha(request.sha ? text::trim(*request.sha) : "");
    // A leading dash would make git read the value as an option, since it is passed as a plain
    // argument.
    if (sha.empty() || sha.starts_with('-')) {
        reply.git_action_result = action_failure("Invalid commit SHA.");
        return reply;
    }
    auto repo = open_repo(call);
    if (!repo) return std::unexpected(repo.error());
    const auto resolved =
        resolve_worktree_path(call.service, repo->install, repo->root, request.worktree_path);
    if (!resolved) return std::unexpected(resolved.error());
    // The lookup itself worked here but found no acceptable folder, which is an answer to the user
    // and not an error of the call.
    if (!*resolved) {
        reply.git_action_result = action_failure(tov::tov_text::text("FileOutsideTheProject"));
        return reply;
    }
    const auto& worktree = *resolved;
    // The empty format drops the commit header and message, so the diff parser is given only the
    // patch.
    auto command = process::GitCommand::make(
        *worktree, {"show", "--patch", "--no-color", "--unified=3", "--format=", sha});
    command.timeout_ms = 20'000;
    auto out = process::run_git_diff(call.service, command, repo->install);
    if (out.code != 0) {
        const auto err = text::trim(out.stderr_text);
        // Git's own message is preferred; if it wrote none, an exit code of 128 reads "git exited
        // with code 128."
        reply.git_action_result =
            action_failure(err.empty() ? "git exited with code " + std::to_string(out.code) + "."
                                       : std::string(err));
        return reply;
    }
    auto result = action_success("");
    result.commit_sha = sha;
    result.commit_diff = to_changes(std::move(out.files));
    reply.git_action_result = std::move(result);
    return reply;
}

}  // namespace brelk::git::verbs
