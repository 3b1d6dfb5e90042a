// The shell's files: previews, Git files, the Files pane's selection into the composer and the
// files a reply names.

#include <filesystem>
#include <system_error>

#include "brelk/desktop/off_thread.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "file_tab_view_model.hpp"
#include "image_preview.hpp"
#include "reply_file_path.hpp"
#include "shell_continuation.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop {

// An open file tab whose id matches under PathComparer is opened by its own key, so the spelling
// of the path given here cannot lead to a second tab for it.
void ShellViewModel::OpenPreviewAsync(const std::string& path, Done done) {
    for (TabViewModel* tab : tabs_.Items()) {
        if (qobject_cast<FileTabViewModel*>(tab) != nullptr &&
            TovPaths::PathComparer(tab->key().Id, path)) {
            Open(tab->key(), std::move(done));
            return;
        }
    }
    Open({"file", path}, std::move(done));
}

void ShellViewModel::OpenGitFileAsync(const std::string& path, Done done) {
    OffThread(
        this,
        [path] {
            std::error_code error;
            return std::filesystem::is_regular_file(path, error);
        },
        [this, path, done = std::move(done)](bool exists) {
            // A path with no regular file behind it, such as a deleted one, opens nothing but
            // still reports done.
            if (exists) return OpenPreviewAsync(path, done);
            if (done) done();
        });
}

void ShellViewModel::PreviewProjectFileAsync(const std::string& path, Done done) {
    if (Root().empty()) {
        if (done) done();
        return;
    }
    // Numbers the requests so that only the latest opens: if A takes 1 and B then takes 2, A's
    // answer finds 1 against 2 and just calls done.
    const std::int32_t serial = ++preview_serial_;
    const std::string root = Root();
    const std::string full = (std::filesystem::path(root) / path).lexically_normal().string();
    // Pictures open in an image tab; the text test is for everything else.
    const bool image = ImagePreview::SupportsPath(full);
    // The worker gets copies of the path and the text test, so it reads no member of the shell.
    OffThread(
        this,
        [full, image, isText = is_text_] {
            if (!image) return isText(full);
            std::error_code error;
            return std::filesystem::is_regular_file(full, error);
        },
        [this, serial, root, full, done = std::move(done)](bool open) {
            // The shell may have been disposed or switched project during the check, so the answer
            // counts only for the root it was asked under.
            if (open && serial == preview_serial_ && !disposed_ &&
                TovPaths::PathComparer(root, Root()))
                return OpenPreviewAsync(full, done);
            // Only a refused file is logged; one that could open but was overtaken ends without a
            // log line.
            if (!open && logger_)
                logger_->debug("TOV project file preview skipped: {}",
                               std::filesystem::path(full).filename().string());
            if (done) done();
        });
}

// Returns false when the shown tab is no session or no file is selected; otherwise the session's
// own answer is passed on.
bool ShellViewModel::InsertSelectedFilePath() {
    auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data());
    const QString path = rail_->files()->selectedFilePath();
    if (session == nullptr || path.isEmpty()) return false;
    return session->InsertFilePath(path);
}

// With no tab shown both casts yield null and the result is empty.
std::optional<std::string> ShellViewModel::ActiveAgentId() const {
    if (auto* session = dynamic_cast<SessionTabRole*>(active_tab_.data()))
        return session->AgentId();
    if (auto* flow = dynamic_cast<FlowTabRole*>(active_tab_.data())) return flow->AgentId();
    return std::nullopt;
}

// Settles a name to one path: candidates are gathered on a worker, tab and project are checked
// again, and the chooser is asked when several remain. done gets nullopt for an outdated request,
// no match, or several matches without a chooser.
void ShellViewModel::ResolveReplyFileAsync(const std::string& name, Chooser chooser,
                                           std::function<void(std::optional<std::string>)> done) {
    const std::string root = RoutingRoot();
    const QPointer<TabViewModel> tab = active_tab_;
    const std::optional<std::string> agent = ActiveAgentId();
    const std::optional<std::string> log = agent ? paths_.ExecutionLog(*agent) : std::nullopt;
    // The same tab and project as when the name was asked for.
    auto unchanged = [this, root, tab] {
        return !disposed_ && active_tab_ == tab && RoutingRoot() == root;
    };
    OffThread(
        this,
        [name, root, log, candidates = reply_candidates_] {
            std::error_code error;
            // The agent's log stands in for the bare name only when the root itself has no such
            // entry; one deeper in the project does not prevent this and is not searched for.
            if (name == "execution.log" && log && std::filesystem::is_regular_file(*log, error) &&
                !std::filesystem::exists(std::filesystem::path(root) / name, error))
                return std::vector<std::string>{*log};
            return candidates(name, root);
        },
        [this, name, root, unchanged, chooser = std::move(chooser),
         done = std::move(done)](std::vector<std::string> candidates) {
            if (!unchanged()) return done(std::nullopt);
            if (candidates.empty()) {
                rail_->setFault(TovText::Format(tov_keys::FileNotInProject, name));
                if (logger_) logger_->info("TOV file link not found: {} in {}", name, root);
                return done(std::nullopt);
            }
            if (candidates.size() == 1) return done(candidates.front());
            if (!chooser) return done(std::nullopt);
            // The choice may come much later, so tab and project are tested again before the path
            // is handed on.
            chooser(candidates, Guarded(this, [unchanged, done](std::optional<std::string> chosen) {
                        done(unchanged() ? std::move(chosen) : std::nullopt);
                    }));
        });
}

// Resolves the name, checks the resulting path on a worker and only then runs the action. An early
// end still calls done when it is set, so a caller can wait on it.
void ShellViewModel::WithReplyFileAsync(const std::string& name, Chooser chooser, FileAction action,
                                        Done done) {
    // Looked up before the resolving starts, so that it is the log of the same agent the resolver
    // uses and the exact text comparison on the worker can recognize it.
    const std::optional<std::string> agent = ActiveAgentId();
    const std::optional<std::string> log = agent ? paths_.ExecutionLog(*agent) : std::nullopt;
    auto failed = [this, name](const Error& error) {
        if (logger_) logger_->warn("TOV file action failed: {} ({})", name, error.message);
        rail_->setFault(TovText::Format(tov_keys::FileActionFailed, name, error.message));
    };
    ResolveReplyFileAsync(
        name, std::move(chooser),
        Guarded(this, [this, name, log, failed, action = std::move(action),
                       done](std::optional<std::string> path) {
            // A name with no match already has its fault on the rail; an outdated request or a
            // dismissed choice ends quietly.
            if (!path) {
                if (done) done();
                return;
            }
            // A reply names files of its project: nothing outside it, through links
            // or otherwise, except the agent's own log.
            const std::string root = RoutingRoot();
            OffThread(
                this,
                [file = *path, root, log] {
                    std::error_code error;
                    if (log && file == *log) return std::filesystem::is_regular_file(file, error);
                    return ReplyFilePath::IsProjectFile(file, root);
                },
                [this, name, file = *path, failed, action, done](bool allowed) {
                    if (!allowed) {
                        rail_->setFault(TovText::Format(tov_keys::FileNotInProject, name));
                        if (done) done();
                        return;
                    }
                    if (!action) {
                        if (done) done();
                        return;
                    }
                    action(file, Guarded(this, [this, failed, done](Status status) {
                               if (!status) {
                                   const ErrorKind kind = status.error().kind;
                                   // These kinds become a line on the rail that names the file; a
                                   // cancellation stays silent, and the remaining kinds go to
                                   // Report.
                                   if (kind == ErrorKind::Io || kind == ErrorKind::Input ||
                                       kind == ErrorKind::NotFound ||
                                       kind == ErrorKind::Unsupported)
                                       failed(status.error());
                                   else if (kind != ErrorKind::Cancelled)
                                       Report(status.error(), "reply-file-action");
                               }
                               if (done) done();
                           }));
                });
        }));
}

void ShellViewModel::OpenFileAsync(const std::string& name, Chooser chooser, Done done) {
    WithReplyFileAsync(
        name, std::move(chooser),
        [this](const std::string& path, std::function<void(Status)> opened) {
            // OpenPreviewAsync tells only that it finished, not how, so the action answers with a
            // success status and the failure branch is not taken for previews.
            OpenPreviewAsync(path, [opened] { opened(Status()); });
        },
        std::move(done));
}

}  // namespace brelk::desktop
