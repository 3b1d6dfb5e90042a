/*
 * Checks a path on disk, then hands it to the launcher as a file URL and reports the outcome
 * through the callback. Opening a file or folder is finished, callback included, before the method
 * returns. Revealing may finish later, when the file manager's D-Bus reply arrives, and falls back
 * to opening the parent folder if that reply is an error.
 */
#include "desktop_file_actions.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <system_error>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

QUrl file_url(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

std::unexpected<Error> failure(ErrorKind kind, std::string_view text) {
    return std::unexpected(Error{kind, std::string(text)});
}

// How long the file manager may take to answer before the folder is opened instead.
constexpr int kShowItemsTimeoutMs = 5000;

}  // namespace

bool SystemLauncher::Open(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Calls `done` once: at once with false when there is no session bus, else from the event loop
// when the reply, an error or the timeout arrives.
void SystemLauncher::ShowItem(const QUrl& file, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent; it lives until the finished handler below schedules its deletion.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(!finished->isError());
                     });
}

Result<fs::path> DesktopFileActions::ExistingFile(std::string_view path) {
    std::error_code ec;
    const fs::path file = fs::absolute(fs::path(path), ec);
    // A folder, an empty path and a path that can't be examined all count as not found, just like
    // a missing file.
    if (ec || path.empty() || !fs::is_regular_file(file, ec))
        return failure(ErrorKind::NotFound, TovText::Get(tov_keys::FileNotFound));
    // Works on the text of the path alone: "/work/app/../a.txt" becomes "/work/a.txt", and
    // symbolic links are not resolved.
    return file.lexically_normal();
}

void DesktopFileActions::RunAsync(std::string_view path, const Done& done) {
    const Result<fs::path> file = ExistingFile(path);
    if (!file) return done(std::unexpected(file.error()));
    if (!launcher_->Open(file_url(*file)))
        return done(failure(ErrorKind::Io, TovText::Get(tov_keys::TheSystemCouldNotLaunchThe)));
    done({});
}

void DesktopFileActions::OpenDirectoryAsync(std::string_view path, const Done& done) {
    std::error_code ec;
    const fs::path folder = fs::absolute(fs::path(path), ec);
    // An empty path is refused explicitly, whatever absolute() makes of it, so it can't end up
    // opening the current directory.
    if (ec || path.empty() || !fs::is_directory(folder, ec))
        return done(failure(ErrorKind::NotFound, TovText::Get(tov_keys::ProjectFolderUnavailable)));
    if (!launcher_->Open(file_url(folder.lexically_normal())))
        return done(failure(ErrorKind::Io, TovText::Get(tov_keys::CouldNotOpenTheFileS)));
    done({});
}

void DesktopFileActions::RevealAsync(std::string_view path, Done done) {
    const Result<fs::path> file = ExistingFile(path);
    if (!file) return done(std::unexpected(file.error()));
    // The callback owns copies of the launcher pointer and the folder, not `this`, so this object
    // may be destroyed before the file manager answers.
    launcher_->ShowItem(file_url(*file), [launcher = launcher_, folder = file->parent_path(),
                                          done = std::move(done)](bool shown) {
        // The folder is opened only when the file was not shown; an error is reported only after
        // both attempts failed.
        if (shown || launcher->Open(file_url(folder))) return done({});
        done(failure(ErrorKind::Io, TovText::Get(tov_keys::CouldNotOpenTheFileS)));
    });
}

}  // namespace brelk::desktop
