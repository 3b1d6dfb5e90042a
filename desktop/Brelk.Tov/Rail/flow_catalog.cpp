#include "flow_catalog.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/dir_entries.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/folder_watch.hpp"
#include "brelk/platform/private_dir.hpp"

namespace text = brelk::common::text;

namespace brelk::desktop {

namespace {

constexpr std::string_view kExtension = ".brelkflow";

bool excluded_name(std::string_view name) {
    return name == ".brelk" || name == ".git" || name == ".worktrees";
}

std::string_view last_component(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool is_under(std::string_view path, std::string_view root) {
    return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

std::optional<struct stat> lstat_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::string normalized_root(const std::string& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
    if (ec) absolute = std::filesystem::path(folder);
    std::string out = absolute.lexically_normal().generic_string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Opens a folder to list it; `top` (the project folder itself) may be reached through a
// link, the folders below it never are.
platform::UniqueFd open_folder(const std::string& path, bool top) {
    return platform::UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW)));
}

// Adds the flow files of `folder` and of every folder below it that is neither a tool
// folder nor a link. Unreadable folders are passed over.
void scan_folder(const std::string& folder, std::set<std::string>& known, bool top = false) {
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
        const std::string current = std::move(stack.back());
        stack.pop_back();
        platform::UniqueFd fd = open_folder(current, top && current == folder);
        if (!fd.valid()) continue;
        for (const auto& entry : platform::list_dir(fd.get())) {
            if (S_ISREG(entry.status.st_mode) && FlowCatalog::NameMatches(entry.name))
                known.insert(current + "/" + entry.name);
            else if (S_ISDIR(entry.status.st_mode) && !excluded_name(entry.name))
                stack.push_back(current + "/" + entry.name);
        }
    }
}

// Text read from a flow file: UTF-8 unless a byte-order mark says UTF-16; bad sequences
// become U+FFFD.
std::string decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return text::sanitize_utf8(bytes.substr(3));
    const bool little = bytes.starts_with("\xFF\xFE");
    if (!little && !bytes.starts_with("\xFE\xFF")) return text::sanitize_utf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]),
                   b = static_cast<unsigned char>(bytes[at + 1]);
        return little ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
    };
    std::size_t at = 2;
    for (; at + 1 < bytes.size(); at += 2) {
        char32_t u = unit(at);
        if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size()) {
            const char32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        text::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : u);
    }
    if (at < bytes.size()) text::append_utf8(out, 0xFFFD);
    return out;
}

std::unexpected<Error> outside() {
    return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::FileOutsideTheProject)));
}

std::unexpected<Error> system_failure(int error) {
    return fail(error == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                platform::system_error_text(error));
}

}  // namespace

struct FlowCatalog::State {
    std::string root;
    std::shared_ptr<spdlog::logger> log;

    std::mutex gate;  // guards the four below
    std::set<std::string> pending;
    std::set<std::string> known;
    bool full_rescan = true;
    bool watch_limit = false;  // every listing scans: some folders go unwatched

    std::mutex handler_mutex;
    std::function<void()> changed;

    platform::WakeFd wake;
    std::thread watcher;
    std::once_flag closed;

    void raise_changed() {
        std::function<void()> handler;
        {
            std::lock_guard lock(handler_mutex);
            handler = changed;
        }
        if (handler) handler();
    }

    void queue(std::vector<std::string> paths) {
        if (paths.empty()) return;
        {
            std::lock_guard lock(gate);
            for (auto& path : paths) pending.insert(std::move(path));
        }
        raise_changed();
    }

    void watcher_error() {
        {
            std::lock_guard lock(gate);
            full_rescan = true;
        }
        raise_changed();
    }

    void reached_watch_limit() {
        bool first = false;
        {
            std::lock_guard lock(gate);
            first = !watch_limit;
            watch_limit = true;
            full_rescan = true;
        }
        if (first && log)
            log->warn(
                "Flow catalog reached the system's folder watch limit; listing by full scans from "
                "now on");
    }

    // Forgets `path` and the flows below it, then adds back what is there now, unless a
    // folder on the way is gone, a tool folder or a link.
    void reconcile(const std::string& path) {
        known.erase(path);
        const std::string prefix = path + "/";
        for (auto it = known.lower_bound(prefix); it != known.end() && it->starts_with(prefix);)
            it = known.erase(it);
        if (!is_under(path, root)) return;
        for (std::string_view parent = parent_of(path); parent != root;
             parent = parent_of(parent)) {
            if (!is_under(parent, root)) return;
            const auto st = lstat_of(std::string(parent));
            if (!st || !S_ISDIR(st->st_mode) || excluded_name(last_component(parent))) return;
        }
        const auto st = lstat_of(path);
        if (!st || excluded_name(last_component(path))) return;
        if (S_ISDIR(st->st_mode))
            scan_folder(path, known);
        else if (S_ISREG(st->st_mode) && NameMatches(path))
            known.insert(path);
    }

    Result<std::vector<std::string>> list() {
        std::lock_guard lock(gate);
        if (full_rescan || watch_limit) {
            struct stat st {};
            std::set<std::string> found;
            if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (::access(root.c_str(), R_OK | X_OK) != 0) return system_failure(errno);
                scan_folder(root, found, true);
            }
            known = std::move(found);
        } else {
            for (const auto& path : pending) reconcile(path);
        }
        full_rescan = false;
        pending.clear();
        return std::vector<std::string>(known.begin(), known.end());
    }

    void watch_loop();
};

namespace {

// The watcher's folders: one watch per folder of the project that is neither a tool
// folder nor a link, found by walking from a folder down.
class WatchedFolders {
  public:
    WatchedFolders(platform::FolderWatch& watch, FlowCatalog::State& state)
        : watch_(watch), state_(state) {}

    // False once the system's watch limit stops the walk.
    bool add_tree(const std::string& top) {
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            platform::UniqueFd fd = open_folder(folder, folder == state_.root);
            if (!fd.valid()) continue;
            auto id = watch_.add(fd.get());
            if (!id) {
                if (id.error().kind == ErrorKind::Conflict) {
                    state_.reached_watch_limit();
                    return false;
                }
                continue;
            }
            if (auto old = by_path_.find(folder); old != by_path_.end() && old->second != *id)
                by_id_.erase(old->second);
            by_id_[*id] = folder;
            by_path_[folder] = *id;
            for (const auto& entry : platform::list_dir(fd.get()))
                if (S_ISDIR(entry.status.st_mode) && !excluded_name(entry.name))
                    stack.push_back(folder + "/" + entry.name);
        }
        return true;
    }

    void remove_tree(const std::string& top) {
        const std::string prefix = top + "/";
        for (auto it = by_path_.lower_bound(top);
             it != by_path_.end() && (it->first == top || it->first.starts_with(prefix));) {
            watch_.remove(it->second);
            by_id_.erase(it->second);
            it = by_path_.erase(it);
        }
    }

    void ended(int id) {
        if (auto it = by_id_.find(id); it != by_id_.end()) {
            if (auto p = by_path_.find(it->second); p != by_path_.end() && p->second == id)
                by_path_.erase(p);
            by_id_.erase(it);
        }
    }

    const std::string* folder(int id) const {
        const auto it = by_id_.find(id);
        return it == by_id_.end() ? nullptr : &it->second;
    }

  private:
    platform::FolderWatch& watch_;
    FlowCatalog::State& state_;
    std::map<int, std::string> by_id_;
    std::map<std::string, int> by_path_;
};

}  // namespace

void FlowCatalog::State::watch_loop() {
    auto opened = platform::FolderWatch::open();
    if (!opened) {
        reached_watch_limit();
        raise_changed();
        return;
    }
    platform::FolderWatch& watch = *opened;
    WatchedFolders folders(watch, *this);
    bool watching = folders.add_tree(root);
    // What changed while the watches were being set up is found by a full scan.
    watcher_error();

    while (true) {
        pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        auto events = watch.read_events();
        if (!events) {
            watcher_error();
            continue;
        }
        std::vector<std::string> paths;
        bool lost = false;
        for (const auto& event : *events) {
            if (event.overflow) {
                lost = true;
                continue;
            }
            if (event.watch_ended) {
                folders.ended(event.watch);
                continue;
            }
            const std::string* folder = folders.folder(event.watch);
            if (!folder) continue;
            if (event.folder_itself) {
                if (*folder == root) lost = true;
                continue;
            }
            std::string path = event.name.empty() ? *folder : *folder + "/" + event.name;
            if (event.content_only) {
                if (NameMatches(path)) paths.push_back(std::move(path));
                continue;
            }
            if (event.is_folder && watching) {
                folders.remove_tree(path);
                const auto st = lstat_of(path);
                if (st && S_ISDIR(st->st_mode) && !excluded_name(event.name))
                    watching = folders.add_tree(path);
            }
            paths.push_back(std::move(path));
        }
        if (lost && watching) watching = folders.add_tree(root);
        queue(std::move(paths));
        if (lost) watcher_error();
    }
}

FlowCatalog::FlowCatalog(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<FlowCatalog> FlowCatalog::Open(const std::string& projectFolder,
                                               std::shared_ptr<spdlog::logger> log) {
    auto state = std::make_shared<State>();
    state->root = normalized_root(projectFolder);
    state->log = std::move(log);
    state->watcher = std::thread([raw = state.get()] { raw->watch_loop(); });
    return std::shared_ptr<FlowCatalog>(new FlowCatalog(std::move(state)));
}

FlowCatalog::~FlowCatalog() { Close(); }

const std::string& FlowCatalog::Root() const { return state_->root; }

Result<std::vector<std::string>> FlowCatalog::List() { return state_->list(); }

void FlowCatalog::SetChanged(std::function<void()> handler) {
    std::lock_guard lock(state_->handler_mutex);
    state_->changed = std::move(handler);
}

void FlowCatalog::Close() {
    std::call_once(state_->closed, [this] {
        state_->wake.signal();
        if (state_->watcher.joinable()) state_->watcher.join();
    });
}

void FlowCatalog::ReportWatcherError() { state_->watcher_error(); }

bool FlowCatalog::NameMatches(std::string_view path) {
    return path.size() >= kExtension.size() &&
           text::iequals_ascii(path.substr(path.size() - kExtension.size()), kExtension);
}

namespace {

// The folder of a flow file inside the project, opened, and the file's name: refused with
// "File outside the project." for anything but a flow file whose real folder lies inside
// the project's real folder, reached without a ".." segment.
struct FlowFolder {
    platform::UniqueFd folder;
    std::string real_folder;
    std::string name;
};

Result<FlowFolder> open_flow_folder(std::string_view root, std::string_view path) {
    // Inside the project by the path's own text, case-sensitively, without climbing.
    if (path.find('\0') != std::string_view::npos || !is_under(path, root)) return outside();
    for (std::string_view rest = path.substr(root.size() + 1); !rest.empty();) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") return outside();
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    if (!FlowCatalog::NameMatches(path)) return outside();

    // Inside the project by the real folders: the file's folder, as opened, must resolve
    // below the project's real folder.
    const std::string parent(parent_of(path));
    platform::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return system_failure(errno);
    std::array<char, PATH_MAX> real_root{}, real_parent{};
    if (!::realpath(std::string(root).c_str(), real_root.data())) return system_failure(errno);
    const std::string through = "/proc/self/fd/" + std::to_string(folder.get());
    if (!::realpath(through.c_str(), real_parent.data())) return system_failure(errno);
    const std::string_view real_root_text(real_root.data()), real_parent_text(real_parent.data());
    if (real_parent_text != real_root_text && !is_under(real_parent_text, real_root_text))
        return outside();
    return FlowFolder{std::move(folder), std::string(real_parent_text),
                      std::string(last_component(path))};
}

}  // namespace

Result<std::string> FlowCatalog::Read(std::string_view path) const {
    auto opened = open_flow_folder(state_->root, path);
    if (!opened) return std::unexpected(opened.error());
    // The file itself must not be a link.
    platform::UniqueFd file(::openat(opened->folder.get(), opened->name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        const int error = errno;
        if (error == ELOOP) return outside();
        return system_failure(error);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return system_failure(errno);
    if (!S_ISREG(st.st_mode)) return system_failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    auto bytes = platform::pread_all(file.get());
    if (!bytes) return std::unexpected(bytes.error());
    return decode_text(*bytes);
}

Status FlowCatalog::Write(std::string_view projectFolder, std::string_view path,
                          std::string_view text) {
    auto opened = open_flow_folder(normalized_root(std::string(projectFolder)), path);
    if (!opened) return std::unexpected(opened.error());
    // An existing file must be a plain file, not a link; its permission bits stay.
    std::optional<mode_t> kept;
    struct stat st {};
    if (::fstatat(opened->folder.get(), opened->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return outside();
        if (!S_ISREG(st.st_mode)) return system_failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        kept = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return system_failure(errno);
    }
    const std::filesystem::path target = std::filesystem::path(opened->real_folder) / opened->name;
    // A new file is made with 0666 less the umask, as any program's new file.
    platform::AtomicWriteOptions options;
    options.mode = kept.value_or(0666);
    if (auto written = platform::write_file_atomic(target, text, options); !written) return written;
    // The umask narrowed the temporary file's bits: give the file its own back.
    if (kept && ::chmod(target.c_str(), *kept) != 0) return system_failure(errno);
    return {};
}

}  // namespace brelk::desktop
