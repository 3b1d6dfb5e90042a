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

// One burst of changes, gathered until it has been quiet.
struct Burst {
    std::optional<Clock::time_point> first;
    Clock::time_point last;
    std::set<std::string> paths;    // changed files (and removed entries) that may count
    std::set<std::string> folders;  // folders that appeared or vanished
    bool told = false;              // counts whatever git ignores (git state, rule changes)
    bool rebuild = false;           // the watches no longer match the tree
    bool too_many = false;

    void touch(Clock::time_point now) {
        if (!first) first = now;
        last = now;
    }
};

// The watched tree and the ignore rules, owned by the watch's thread.
class Tree {
  public:
    Tree(std::shared_ptr<GitService> service, std::string root, TreeWatchOptions options,
         std::shared_ptr<TreeWatch::Counters> counters, const platform::WakeFd& stop)
        : service_(std::move(service)),
          root_(std::move(root)),
          options_(options),
          counters_(std::move(counters)),
          stop_(stop) {}

    // Watches the whole tree again with freshly read ignore rules. False when no
    // watch can be had at all.
    bool rebuild() {
        auto opened = platform::FolderWatch::open();
        if (!opened) return false;
        watch_.emplace(std::move(*opened));
        folders_.clear();
        verdicts_.clear();
        ignored_dirs_.clear();
        ignored_files_.clear();
        git_dir_watch_ = -1;
        read_rules();
        add_tree({});
        if (git_dir_) {
            const platform::UniqueFd fd(
                ::open(git_dir_->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.valid()) {
                if (auto id = watch_->add(fd.get())) git_dir_watch_ = *id;
            }
        }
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
        if (event.watch == git_dir_watch_) {
            if (event.folder_itself) burst.rebuild = true;
            if (!event.folder_itself && event.name != "HEAD" && event.name != "index") return;
            // A file added by force is no longer ignored: what was found ignored is asked again.
            if (event.name == "index") forget_verdicts();
            ++counters_->events;
            burst.told = true;
            burst.touch(now);
            return;
        }
        const auto found = folders_.find(event.watch);
        if (found == folders_.end()) return;
        if (event.watch_ended) {
            folders_.erase(found);
            counters_->folders = folders_.size();
            return;
        }
        if (event.folder_itself || event.name.empty()) return;  // its parent tells of it
        ++counters_->events;
        const std::string path = join(found->second, event.name);
        if (event.name == ".git" || is_ignored(path)) return;
        burst.touch(now);
        if (event.name == ".gitignore") {
            burst.rebuild = true;
            return;
        }
        if (event.is_folder && !event.content_only) {
            burst.folders.insert(path);
            return;
        }
        if (burst.paths.size() >= kPathsPerBurst) {
            burst.too_many = true;
            return;
        }
        burst.paths.insert(path);
    }

    // True when the burst changed something git does not ignore; folders that
    // appeared are watched from now on, vanished ones no longer.
    bool settle(Burst& burst) {
        if (burst.rebuild) {
            rebuild();
            return true;
        }
        std::vector<std::string> appeared;
        for (const std::string& folder : burst.folders) {
            if (is_folder_at(root_ + "/" + folder)) {
                appeared.push_back(folder);
            } else {
                forget_folder(folder);
                burst.paths.insert(folder);
            }
        }
        bool counts = burst.told || burst.too_many;
        std::vector<std::string> unknown;
        for (const std::string& path : burst.paths) {
            const auto verdict = verdicts_.find(path);
            if (verdict == verdicts_.end()) {
                unknown.push_back(path);
            } else if (!verdict->second) {
                counts = true;
            }
        }
        // Folders that appeared are always asked about (they are watched or not); files
        // only until one counts.
        const std::set<std::string> ignored_folders = ask_ignored(appeared);
        for (std::size_t at = 0; !counts && at < unknown.size(); at += kPathsPerRun) {
            const std::vector<std::string> part(
                unknown.begin() + static_cast<std::ptrdiff_t>(at),
                unknown.begin() +
                    static_cast<std::ptrdiff_t>(std::min(unknown.size(), at + kPathsPerRun)));
            const std::set<std::string> ignored = ask_ignored(part);
            if (verdicts_.size() + part.size() > kVerdictLimit) verdicts_.clear();
            for (const std::string& path : part) {
                const bool is_ignored = ignored.contains(path);
                verdicts_[path] = is_ignored;
                if (!is_ignored) counts = true;
            }
        }
        for (const std::string& folder : appeared) {
            if (!ignored_folders.contains(folder)) counts = true;
            if (ignored_folders.contains(folder)) {
                ignored_dirs_.insert(folder);
            } else {
                add_tree(folder);
            }
        }
        counters_->folders = folders_.size();
        return counts;
    }

  private:
    // The git folder and what git ignores below the root; nothing outside a repository.
    void read_rules() {
        git_dir_.reset();
        install_ = process::locate_git(*service_);
        if (!install_) return;
        auto where = process::GitCommand::make(root_, {"rev-parse", "--absolute-git-dir"});
        where.timeout_ms = kGitTimeoutMs;
        const auto dir = process::run_git(*service_, where, *install_);
        ++counters_->git_runs;
        if (!dir.ok() || common::text::is_blank(dir.stdout_text)) return;
        git_dir_ = std::string(common::text::trim(dir.stdout_text));
        auto listing = process::GitCommand::make(
            root_,
            {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"});
        listing.timeout_ms = kGitTimeoutMs;
        const auto out = process::run_git(*service_, listing, *install_);
        ++counters_->git_runs;
        if (!out.ok()) return;
        for (std::string& path : split_nul(out.stdout_text)) {
            if (path.ends_with('/')) {
                path.pop_back();
                ignored_dirs_.insert(std::move(path));
            } else {
                ignored_files_.insert(std::move(path));
            }
        }
    }

    // The paths among `paths` that git ignores (a tracked file never is).
    std::set<std::string> ask_ignored(const std::vector<std::string>& paths) {
        std::set<std::string> out;
        if (paths.empty() || !git_dir_ || !install_) return out;
        std::vector<std::string> args{"check-ignore", "--"};
        args.insert(args.end(), paths.begin(), paths.end());
        auto command = process::GitCommand::make(root_, std::move(args));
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

    void forget_verdicts() {
        verdicts_.clear();
        ignored_files_.clear();
    }

    bool is_ignored(const std::string& path) const {
        if (ignored_files_.contains(path)) return true;
        for (std::string_view at = path;;) {
            if (ignored_dirs_.contains(at)) return true;
            const auto slash = at.rfind('/');
            if (slash == std::string_view::npos) return false;
            at = at.substr(0, slash);
        }
    }

    // Watches the folder and every folder below it that git does not ignore, each
    // before it is listed, so that nothing made meanwhile goes unseen.
    void add_tree(const std::string& top) {
        std::vector<std::string> stack{top};
        while (!stack.empty() && folders_.size() < options_.folder_limit) {
            const std::string relative = std::move(stack.back());
            stack.pop_back();
            if (folders_.size() % 256 == 255 && stop_.signalled()) return;
            const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
            // The root may be reached through a link; nothing below it is.
            const int flags =
                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW);
            const platform::UniqueFd fd(::open(path.c_str(), flags));
            if (!fd.valid()) continue;
            const auto id = watch_->add(fd.get());
            if (!id) return;  // the system's limit: the rest stays unwatched
            folders_[*id] = relative;
            for (const platform::DirEntry& entry : platform::list_dir(fd.get())) {
                if (!S_ISDIR(entry.status.st_mode) || entry.name == ".git") continue;
                std::string below = join(relative, entry.name);
                if (!is_ignored(below)) stack.push_back(std::move(below));
            }
        }
    }

    // A folder that vanished (deleted, or moved away: its watch would follow it).
    void forget_folder(const std::string& folder) {
        const std::string below = folder + "/";
        for (auto it = folders_.begin(); it != folders_.end();) {
            if (it->second == folder || it->second.starts_with(below)) {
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
    std::optional<std::string> git_dir_;
    int git_dir_watch_ = -1;
    std::map<int, std::string> folders_;  // watch id -> folder below the root ("" the root)
    std::set<std::string, std::less<>> ignored_dirs_;
    std::set<std::string, std::less<>> ignored_files_;
    std::unordered_map<std::string, bool> verdicts_;  // path -> ignored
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
        if (counts) {
            ++counters->announced;
            if (changed) changed();
        }
        ++counters->bursts;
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
