#include "brelk/tov_terminal/hub.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::terminal {
namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
    const auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

Error text_error(ErrorKind kind, std::string_view key) {
    return Error{kind, tov::tov_text::text(key)};
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_executable_file(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    const std::string text(path);
    struct stat info {};
    return ::stat(text.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(text.c_str(), X_OK) == 0;
}

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Checks the working directory and resolves both folders; the directory or the error.
Result<std::string> checked_working_directory(const std::string& project_key,
                                              const std::string& working_directory) {
    if (working_directory.empty() || working_directory.front() != '/' ||
        !is_directory(working_directory)) {
        // A folder inside a project that is there (a removed worktree) is named: the
        // project itself is fine.
        if (working_directory != project_key && is_directory(project_key) &&
            tov::local::is_same_or_inside(project_key, working_directory)) {
            return std::unexpected(
                Error{ErrorKind::NotFound, "The folder " + working_directory + " does not exist."});
        }
        return std::unexpected(text_error(ErrorKind::NotFound, "ProjectFolderUnavailable"));
    }
    const auto outside = [] {
        return std::unexpected(text_error(ErrorKind::Input, "FileOutsideTheProject"));
    };
    if (!tov::local::is_same_or_inside(project_key, working_directory)) return outside();
    // Links may lead out of the project: the test is made again on the real paths.
    const auto real_project = tov::local::final_path(project_key);
    const auto real_directory = tov::local::final_path(working_directory);
    if (!real_project || !real_directory) return outside();
    if (!tov::local::is_same_or_inside(
            tov::local::trim_path_separators(real_project->string()),
            tov::local::trim_path_separators(real_directory->string()))) {
        return outside();
    }
    return working_directory;
}

std::string title_for(const std::optional<std::string>& requested,
                      const std::string& working_directory, const std::string& shell) {
    if (requested) {
        const auto title = trim(*requested);
        if (!title.empty()) return std::string(title);
    }
    const std::string name = std::filesystem::path(working_directory).filename().string();
    return name.empty() ? shell : name;
}

}  // namespace

TerminalHub::~TerminalHub() { shutdown_now(); }

void TerminalHub::set_on_change(std::function<void()> callback) {
    auto shared =
        callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    const std::lock_guard lock(callback_mutex_);
    on_change_ = std::move(shared);
}

void TerminalHub::notify_changed() const {
    std::shared_ptr<const std::function<void()>> callback;
    {
        const std::lock_guard lock(callback_mutex_);
        callback = on_change_;
    }
    if (callback) (*callback)();
}

std::vector<tov::TerminalSessionInfo> TerminalHub::list_infos(std::string_view project) const {
    const std::string key = tov::local::absolute_path(project);
    std::vector<tov::TerminalSessionInfo> out;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, session] : sessions_) {
            auto info = session->info();
            if (info.project == key) out.push_back(std::move(info));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.created_utc < b.created_utc; });
    return out;
}

std::shared_ptr<TerminalSession> TerminalHub::get(std::string_view id) const {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(id);
    return found == sessions_.end() ? nullptr : found->second;
}

std::size_t TerminalHub::size() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::optional<Error> TerminalHub::refusal_locked() const {
    if (closed_) return text_error(ErrorKind::Closed, "TheHostIsStopping");
    if (sessions_.size() >= kTerminalLimit)
        return text_error(ErrorKind::Conflict, "TooManyActiveTerminals");
    return std::nullopt;
}

boost::asio::awaitable<Result<tov::TerminalSessionInfo>> TerminalHub::create(
    std::string project, std::optional<tov::TerminalCreateRequest> request) {
    const tov::TerminalCreateRequest asked =
        request.value_or(tov::TerminalCreateRequest{{}, {}, {}, 120, 30});
    const std::string project_key = tov::local::absolute_path(project);
    const std::string requested_directory(trim(asked.working_directory));
    const std::string working_directory =
        requested_directory.empty() ? project_key : tov::local::absolute_path(requested_directory);
    auto checked = checked_working_directory(project_key, working_directory);
    if (!checked) co_return std::unexpected(checked.error());
    {
        const std::lock_guard lock(mutex_);
        if (auto refused = refusal_locked()) co_return std::unexpected(*refused);
    }

    ShellChoice shell = hub::choose_shell(
        asked.shell ? std::optional<std::string_view>(*asked.shell) : std::nullopt);
    const unsigned cols = session::clamp_cols(asked.cols);
    const unsigned rows = session::clamp_rows(asked.rows);
    auto start = [program = shell.program, arguments = shell.arguments, working_directory, cols,
                  rows] { return pty::spawn(program, arguments, working_directory, cols, rows); };
    auto pty = co_await common::run_blocking(pool_, std::move(start));
    if (!pty) co_return std::unexpected(pty.error());

    TerminalSetup setup;
    setup.id = tov::local::new_id();
    setup.project = project_key;
    setup.working_directory = working_directory;
    setup.title = title_for(asked.title, working_directory, shell.display_name);
    setup.shell = shell.display_name;
    setup.cols = cols;
    setup.rows = rows;
    setup.pty = std::move(*pty);
    setup.on_change = [weak = weak_from_this()] {
        if (const auto hub = weak.lock()) hub->notify_changed();
    };
    auto session = TerminalSession::create(std::move(setup));
    static_cast<void>(session::start_reader(session));

    std::optional<Error> refused;
    {
        const std::lock_guard lock(mutex_);
        refused = refusal_locked();
        if (!refused) sessions_.emplace(session->id(), session);
    }
    if (refused) {
        co_await session::close(session, pool_);
        co_return std::unexpected(*refused);
    }
    notify_changed();
    co_return session->info();
}

boost::asio::awaitable<bool> TerminalHub::close(std::string id) {
    std::shared_ptr<TerminalSession> session;
    {
        const std::lock_guard lock(mutex_);
        const auto found = sessions_.find(id);
        if (found == sessions_.end()) co_return false;
        session = std::move(found->second);
        sessions_.erase(found);
    }
    session::mark_exited(*session, session->pty()->exit_code().value_or(0));
    co_await session::close(session, pool_);
    notify_changed();
    co_return true;
}

void TerminalHub::shutdown_now() {
    std::map<std::string, std::shared_ptr<TerminalSession>, std::less<>> taken;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        taken.swap(sessions_);
    }
    // Each close waits a short grace for its shell: they run side by side.
    std::vector<std::jthread> closers;
    closers.reserve(taken.size());
    for (auto& [id, session] : taken)
        closers.emplace_back([session] { session::close_now(*session); });
}

boost::asio::awaitable<void> TerminalHub::shutdown() {
    auto work = [self = shared_from_this()] { self->shutdown_now(); };
    co_await common::run_blocking(pool_, std::move(work));
}

namespace hub {

void notify_changed(const TerminalHub& hub) { hub.notify_changed(); }

std::vector<tov::TerminalSessionInfo> list_infos(const TerminalHub& hub, std::string_view project) {
    return hub.list_infos(project);
}

std::shared_ptr<TerminalSession> get(const TerminalHub& hub, std::string_view id) {
    return hub.get(id);
}

ShellChoice choose_shell(std::optional<std::string_view> requested) {
    const auto stem_of = [](std::string_view program) {
        const std::string stem = std::filesystem::path(program).stem().string();
        return stem.empty() ? std::string(program) : stem;
    };
    if (requested) {
        const auto program = trim(*requested);
        if (!program.empty()) return {std::string(program), {}, stem_of(program)};
    }
    std::optional<std::string> login_shell;
    if (const auto from_environment = environment_value("SHELL");
        from_environment && !from_environment->empty()) {
        login_shell = std::string(*from_environment);
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_shell != nullptr) {
            login_shell = found->pw_shell;
        }
    }
    if (login_shell && is_executable_file(*login_shell))
        return {*login_shell, {}, stem_of(*login_shell)};
    if (auto bash = session::find_on_path("bash", environment_value("PATH")))
        return {*bash, {}, "bash"};
    return {"/bin/sh", {}, "sh"};
}

}  // namespace hub
}  // namespace brelk::terminal
