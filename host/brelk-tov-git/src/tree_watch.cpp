#include "brelk/tov_git/tree_watch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/folder_watch.hpp"
#include "brelk/tov_git/porcelain.hpp"
#include "brelk/tov_git/process.hpp"
#include "brelk/tov_git/service.hpp"

namespace brelk::git {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGitTimeoutMs = 5'000;
// Changed paths kept per burst; a burst with more is told without asking git.
constexpr std::size_t kPathsPerBurst = 4'096;
// Paths asked about in one git run.
constexpr std::size_t kPathsPerRun = 512;
// Verdicts kept between bursts, so that files ignored by a pattern that keep changing
// (objects beside their sources, editor swap files) cost no git run after the first.
constexpr std::size_t kVerdictLimit = 4'096;

std::string join(const std::string& prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
}

bool is_folder_at(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = common::text::trim(text.substr(0, end));
        if (!line.empty()) out.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The splitting of git's NUL-separated path lists.
std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\0');
        if (end > 0) out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// A changed path: the work tree it lies in (0 the watched folder, then the other
// worktrees of its repository) and the path below that tree's top.
using TreePath = std::pair<std::size_t, std::string>;

// One burst of changes, gathered until it has been quiet.
struct Burst {
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    std::set<TreePath> paths;    // changed files (and removed entries) that may count
    std::set<TreePath> folders;  // folders that appeared or vanished
    bool told = false;           // counts whatever git ignores (git state, rule changes)
    bool rebuild = false;        // the watches no longer match the trees
    bool too_many = false;

    void touch(Clock::time_point now) {
        if (!first) first = now;
        last = now;
    }
};

// One work tree: its top folder and what git ignores in it.
struct WorkTree {
    std::string top;
    std::set<std::string, std::less<>> ignored_dirs;
    std::set<std::string, std::less<>> ignored_files;
    std::unordered_map<std::string, bool> verdicts;  // path -> ignored

    bool is_ignored(const std::string& path) const {
        if (ignored_files.contains(path)) return true;
        for (std::string_view at = path;;) {
            if (ignored_dirs.contains(at)) return true;
            const auto slash = at.rfind('/');
            if (slash == std::string_view::npos) return false;
            at = at.substr(0, slash);
        }
    }
};

// What a watched folder inside a git folder stands for.
enum class GitFolder {
    common,     // the repository's own git folder: HEAD, index, packed refs of the main worktree
    admin,      // a linked worktree's git folder: its HEAD and index
    refs,       // a folder below refs/: every ref written, moved or deleted
    worktrees,  // the list of linked worktrees: one added or removed
};

bool is_lock_file(std::string_view name) { return name.ends_with(".lock"); }

// The watched trees and their ignore rules, owned by the watch's thread. Everything
// that decides what the Git pane shows is watched: every worktree's files (the
// program's own below .worktrees, and any the person added elsewhere), every
// worktree's HEAD and index, the refs and the packed refs.
class Tree {
  public:
    Tree(std::shared_ptr<GitService> service, std::string root, TreeWatchOptions options,
         std::shared_ptr<TreeWatch::Counters> counters, const platform::WakeFd& stop)
        : service_(std::move(service)),
          root_(std::move(root)),
          options_(options),
          counters_(std::move(counters)),
          stop_(stop) {}

    // Watches all trees again with freshly read worktrees and ignore rules. False when
    // no watch can be had at all.
    bool rebuild() {
        auto opened = platform::FolderWatch::open();
        if (!opened) return false;
        watch_.emplace(std::move(*opened));
        folders_.clear();
        git_folders_.clear();
        trees_.clear();
        trees_.push_back(WorkTree{.top = root_});
        install_ = process::locate_git(*service_);
        common_dir_.reset();
        if (install_) read_repository();
        for (std::size_t at = 0; at < trees_.size(); ++at) {
            read_rules(trees_[at]);
            add_tree(at, {});
        }
        if (common_dir_) watch_git_folders();
        counters_->folders = folders_.size();
        return true;
    }

    platform::FolderWatch& watch() { return *watch_; }

    // Takes one change the system reported into the burst.
    void take(const platform::FolderEvent& event, Burst& burst, Clock::time_point now) {
        if (event.overflow) {
            burst.rebuild = true;
            burst.touch(now);
            return;
        }
        if (const auto git = git_folders_.find(event.watch); git != git_folders_.end()) {
            take_git(event, git->second, burst, now);
            return;
        }
        const auto found = folders_.find(event.watch);
        if (found == folders_.end()) return;
        const auto [at, relative] = found->second;
        if (event.watch_ended) {
            folders_.erase(found);
            counters_->folders = folders_.size();
            return;
        }
        if (event.folder_itself) {
            // A worktree's whole folder deleted or moved away: git now reads it as missing.
            if (at > 0 && relative.empty()) {
                ++counters_->events;
                burst.rebuild = true;
                burst.touch(now);
            }
            return;  // any other folder: its parent tells of it
        }
        if (event.name.empty()) return;
        ++counters_->events;
        const std::string path = join(relative, event.name);
        WorkTree& tree = trees_[at];
        if (event.name == ".git" || tree.is_ignored(path)) return;
        burst.touch(now);
        if (event.name == ".gitignore") {
            burst.rebuild = true;
            return;
        }
        if (event.is_folder && !event.content_only) {
            burst.folders.insert({at, path});
            return;
        }
        if (burst.paths.size() >= kPathsPerBurst) {
            burst.too_many = true;
            return;
        }
        burst.paths.insert({at, path});
    }

    // True when the burst changed something git does not ignore; folders that
    // appeared are watched from now on, vanished ones no longer.
    bool settle(Burst& burst) {
        if (burst.rebuild) {
            rebuild();
            return true;
        }
        std::vector<TreePath> appeared;
        for (const TreePath& folder : burst.folders) {
            if (is_folder_at(trees_[folder.first].top + "/" + folder.second)) {
                appeared.push_back(folder);
            } else {
                forget_folder(folder);
                burst.paths.insert(folder);
            }
        }
        bool counts = burst.told || burst.too_many;
        std::map<std::size_t, std::vector<std::string>> unknown;
        for (const auto& [at, path] : burst.paths) {
            const auto& verdicts = trees_[at].verdicts;
            const auto verdict = verdicts.find(path);
            if (verdict == verdicts.end()) {
                unknown[at].push_back(path);
            } else if (!verdict->second) {
                counts = true;
            }
        }
        // Folders that appeared are always asked about (they are watched or not); files
        // only until one counts.
        std::map<std::size_t, std::vector<std::string>> appeared_by_tree;
        for (const auto& [at, folder] : appeared) appeared_by_tree[at].push_back(folder);
        for (const auto& [at, folders] : appeared_by_tree) {
            const std::set<std::string> ignored = ask_ignored(trees_[at], folders);
            for (const std::string& folder : folders) {
                if (ignored.contains(folder)) {
                    trees_[at].ignored_dirs.insert(folder);
                } else {
                    counts = true;
                    add_tree(at, folder);
                }
            }
        }
        for (const auto& [at, paths] : unknown) {
            WorkTree& tree = trees_[at];
            for (std::size_t from = 0; !counts && from < paths.size(); from += kPathsPerRun) {
                const std::vector<std::string> part(
                    paths.begin() + static_cast<std::ptrdiff_t>(from),
                    paths.begin() +
                        static_cast<std::ptrdiff_t>(std::min(paths.size(), from + kPathsPerRun)));
                const std::set<std::string> ignored = ask_ignored(tree, part);
                if (tree.verdicts.size() + part.size() > kVerdictLimit) tree.verdicts.clear();
                for (const std::string& path : part) {
                    const bool is_ignored = ignored.contains(path);
                    tree.verdicts[path] = is_ignored;
                    if (!is_ignored) counts = true;
                }
            }
        }
        counters_->folders = folders_.size();
        return counts;
    }

  private:
    void take_git(const platform::FolderEvent& event, GitFolder kind, Burst& burst,
                  Clock::time_point now) {
        if (event.watch_ended) {
            git_folders_.erase(event.watch);
            return;
        }
        const auto count = [&] {
            ++counters_->events;
            burst.told = true;
            burst.touch(now);
        };
        const auto changed = [&] {
            ++counters_->events;
            burst.rebuild = true;
            burst.touch(now);
        };
        if (event.folder_itself) {
            if (kind != GitFolder::refs) changed();
            return;
        }
        if (is_lock_file(event.name)) return;  // git's own bookkeeping; the rename counts
        switch (kind) {
            case GitFolder::common:
                if ((event.name == "refs" || event.name == "worktrees") && !event.content_only) {
                    changed();
                } else if (event.name == "HEAD" || event.name == "index" ||
                           event.name == "packed-refs") {
                    // A file added by force is no longer ignored: the verdicts are asked again.
                    if (event.name == "index") forget_verdicts(0);
                    count();
                }
                return;
            case GitFolder::admin:
                if (event.name == "HEAD" || event.name == "index") {
                    if (event.name == "index") forget_all_verdicts();
                    count();
                }
                return;
            case GitFolder::refs:
                // A new folder of refs (a branch "feature/x") is watched from now on.
                if (event.is_folder && !event.content_only) {
                    changed();
                } else {
                    count();
                }
                return;
            case GitFolder::worktrees:
                if (!event.content_only) changed();
                return;
        }
    }

    // The repository's git folders and its other worktrees.
    void read_repository() {
        auto where = process::GitCommand::make(
            root_, {"rev-parse", "--absolute-git-dir", "--git-common-dir"});
        where.timeout_ms = kGitTimeoutMs;
        const auto dirs = process::run_git(*service_, where, *install_);
        ++counters_->git_runs;
        if (!dirs.ok()) return;
        const auto lines = split_lines(dirs.stdout_text);
        if (lines.size() < 2) return;
        std::filesystem::path common(lines[1]);
        if (common.is_relative()) common = std::filesystem::path(root_) / common;
        common_dir_ = common.lexically_normal().string();
        if (common_dir_->ends_with('/')) common_dir_->pop_back();

        auto list = process::GitCommand::make(root_, {"worktree", "list", "--porcelain"});
        list.timeout_ms = kGitTimeoutMs;
        const auto listed =
            process::parsed(process::run_git(*service_, list, *install_), parse_worktree_list);
        ++counters_->git_runs;
        if (!listed) return;
        std::set<std::string> seen{root_};
        auto top = process::GitCommand::make(root_, {"rev-parse", "--show-toplevel"});
        top.timeout_ms = kGitTimeoutMs;
        if (const auto shown = process::run_git(*service_, top, *install_); shown.ok())
            seen.insert(std::string(common::text::trim(shown.stdout_text)));
        ++counters_->git_runs;
        for (const auto& entry : *listed) {
            if (trees_.size() > options_.worktree_limit) break;
            if (!seen.insert(entry.path).second || !is_folder_at(entry.path)) continue;
            trees_.push_back(WorkTree{.top = entry.path});
        }
    }

    void watch_git_folders() {
        const auto add = [&](const std::string& folder, GitFolder kind) {
            const platform::UniqueFd fd(
                ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd.valid()) return false;
            const auto id = watch_->add(fd.get());
            if (!id) return false;
            git_folders_[*id] = kind;
            return true;
        };
        add(*common_dir_, GitFolder::common);
        std::vector<std::string> stack{*common_dir_ + "/refs"};
        while (!stack.empty()) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            if (!add(folder, GitFolder::refs)) continue;
            const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd.valid()) continue;
            for (const platform::DirEntry& entry : platform::list_dir(fd.get())) {
                if (S_ISDIR(entry.status.st_mode)) stack.push_back(folder + "/" + entry.name);
            }
        }
        const std::string worktrees = *common_dir_ + "/worktrees";
        if (!add(worktrees, GitFolder::worktrees)) return;
        const platform::UniqueFd fd(::open(worktrees.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return;
        for (const platform::DirEntry& entry : platform::list_dir(fd.get())) {
            if (S_ISDIR(entry.status.st_mode)) add(worktrees + "/" + entry.name, GitFolder::admin);
        }
    }

    // What git ignores below the tree's top; nothing outside a repository.
    void read_rules(WorkTree& tree) {
        if (!install_ || !common_dir_) return;
        auto listing = process::GitCommand::make(
            tree.top,
            {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"});
        listing.timeout_ms = kGitTimeoutMs;
        const auto out = process::run_git(*service_, listing, *install_);
        ++counters_->git_runs;
        if (!out.ok()) return;
        for (std::string& path : split_nul(out.stdout_text)) {
            if (path.ends_with('/')) {
                path.pop_back();
                tree.ignored_dirs.insert(std::move(path));
            } else {
                tree.ignored_files.insert(std::move(path));
            }
        }
    }

    // The paths among `paths` that git ignores in the tree (a tracked file never is).
    std::set<std::string> ask_ignored(const WorkTree& tree, const std::vector<std::string>& paths) {
        std::set<std::string> out;
        if (paths.empty() || !common_dir_ || !install_) return out;
        std::vector<std::string> args{"check-ignore", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        auto command = process::GitCommand::make(tree.top, std::move(args));
        command.timeout_ms = kGitTimeoutMs;
        const auto result = process::run_git(*service_, command, *install_);
        ++counters_->git_runs;
        if (result.code != 0) return out;  // 1: none ignored; anything else: count them all
        // One path a line, quoted by git where it holds a line break or a quote.
        std::string_view rest = result.stdout_text;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            if (end > 0) out.insert(process::unquote_path(rest.substr(0, end)));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return out;
    }

    void forget_verdicts(std::size_t at) {
        trees_[at].verdicts.clear();
        trees_[at].ignored_files.clear();
    }
    void forget_all_verdicts() {
        for (std::size_t at = 0; at < trees_.size(); ++at) forget_verdicts(at);
    }

    // Watches the folder and every folder below it that git does not ignore, each
    // before it is listed, so that nothing made meanwhile goes unseen.
    void add_tree(std::size_t at, const std::string& top) {
        const WorkTree& tree = trees_[at];
        std::vector<std::string> stack{top};
        while (!stack.empty() && folders_.size() < options_.folder_limit) {
            const std::string relative = std::move(stack.back());
            stack.pop_back();
            if (folders_.size() % 256 == 255 && stop_.signalled()) return;
            const std::string path = relative.empty() ? tree.top : tree.top + "/" + relative;
            // The top may be reached through a link; nothing below it is.
            const int flags =
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
            const platform::UniqueFd fd(::open(path.c_str(), flags));
            if (!fd.valid()) continue;
            const auto id = watch_->add(fd.get());
            if (!id) return;  // the system's limit: the rest stays unwatched
            // A folder reached from two trees (a worktree the person put inside the
            // project) belongs to the deeper, its own.
            folders_[*id] = TreePath{at, relative};
            for (const platform::DirEntry& entry : platform::list_dir(fd.get())) {
                if (!S_ISDIR(entry.status.st_mode) || entry.name == ".git") continue;
                std::string below = join(relative, entry.name);
                if (!tree.is_ignored(below)) stack.push_back(std::move(below));
            }
        }
    }

    // A folder that vanished (deleted, or moved away: its watch would follow it).
    void forget_folder(const TreePath& folder) {
        const std::string below = folder.second + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            const auto& [at, relative] = it->second;
            if (at == folder.first && (relative == folder.second || relative.starts_with(below))) {
                watch_->remove(it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::shared_ptr<GitService> service_;
    std::string root_;
    TreeWatchOptions options_;
    std::shared_ptr<TreeWatch::Counters> counters_;
    const platform::WakeFd& stop_;
    std::optional<platform::FolderWatch> watch_;
    std::optional<GitInstall> install_;
    std::optional<std::string> common_dir_;
    std::vector<WorkTree> trees_;                     // [0] the watched folder
    std::map<int, TreePath> folders_;                 // watch id -> tree and folder ("" its top)
    std::unordered_map<int, GitFolder> git_folders_;  // watch id -> what it stands for
};

void run_watch(std::stop_token, std::shared_ptr<GitService> service, std::string folder,
               TreeWatch::Changed changed, TreeWatchOptions options,
               std::shared_ptr<TreeWatch::Counters> counters,
               std::shared_ptr<platform::WakeFd> stop) {
    ::pthread_setname_np(::pthread_self(), "tree-watch");
    Tree tree(std::move(service), std::move(folder), options, counters, *stop);
    if (!tree.rebuild()) {
        counters->failed = true;
        return;
    }
    counters->ready = true;
    Burst burst;
    for (;;) {
        std::optional<std::chrono::milliseconds> limit;
        if (burst.first) {
            const auto ends = std::min(burst.last + options.quiet, *burst.first + options.longest);
            limit = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(ends - Clock::now(), Clock::duration::zero()));
        }
        const auto woke = tree.watch().wait(limit, *stop);
        if (woke == platform::FolderWatch::Woke::wake) return;
        if (woke == platform::FolderWatch::Woke::events) {
            auto events = tree.watch().read_events();
            if (!events) {
                burst.rebuild = true;
                burst.touch(Clock::now());
            } else {
                const auto now = Clock::now();
                for (const auto& event : *events) tree.take(event, burst, now);
            }
        }
        if (!burst.first) continue;
        const auto now = Clock::now();
        if (now < burst.last + options.quiet && now < *burst.first + options.longest) continue;
        const bool counts = tree.settle(burst);
        burst = Burst{};
        if (stop->signalled()) return;
        // Counted before it is told, so that whoever the callback wakes sees this burst
        // among those looked at.
        ++counters->bursts;
        if (counts) {
            ++counters->announced;
            if (changed) changed();
        }
    }
}

}  // namespace

TreeWatch::TreeWatch(std::shared_ptr<GitService> service, std::string folder, Changed changed,
                     TreeWatchOptions options)
    : folder_(std::move(folder)) {
    thread_ = std::jthread(run_watch, std::move(service), folder_, std::move(changed), options,
                           counters_, stop_);
}

TreeWatch::~TreeWatch() {
    stop_->signal();
    if (thread_.joinable()) thread_.join();
}

TreeWatchCounts TreeWatch::counts() const {
    return TreeWatchCounts{.events = counters_->events.load(),
                           .bursts = counters_->bursts.load(),
                           .announced = counters_->announced.load(),
                           .git_runs = counters_->git_runs.load(),
                           .folders = counters_->folders.load(),
                           .ready = counters_->ready.load(),
                           .failed = counters_->failed.load()};
}

}  // namespace brelk::git
