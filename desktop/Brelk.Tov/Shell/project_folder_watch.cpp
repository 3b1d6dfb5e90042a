/*
 * Polls one folder with a timer and a worker-thread check, and turns the answers into a flag whose
 * signal fires only on a change.
 */
#include "project_folder_watch.hpp"

#include <QFileInfo>

#include "brelk/desktop/off_thread.hpp"

namespace brelk::desktop {

ProjectFolderWatch::ProjectFolderWatch(QObject* parent, std::chrono::milliseconds every)
    : QObject(parent) {
    timer_.setInterval(every);
    connect(&timer_, &QTimer::timeout, this, &ProjectFolderWatch::Look);
}

void ProjectFolderWatch::Watch(const QString& folder) {
    if (folder == folder_) return;
    folder_ = folder;
    ++generation_;
    // A look at the old folder may still be running; clearing the flag lets the new folder be
    // looked at without waiting for it.
    looking_ = false;
    SetGone(false);
    if (folder_.isEmpty()) {
        timer_.stop();
        return;
    }
    timer_.start();
    Look();
}

void ProjectFolderWatch::Look() {
    // One look at a time: a folder on a slow disk is not asked twice at once.
    if (looking_ || folder_.isEmpty()) return;
    looking_ = true;
    OffThread(
        this, [folder = folder_] { return QFileInfo(folder).isDir(); },
        [this, generation = generation_](bool there) {
            // Returns before touching looking_, which by now belongs to a newer look.
            if (generation != generation_) return;
            looking_ = false;
            SetGone(!there);
        });
}

void ProjectFolderWatch::SetGone(bool gone) {
    if (gone == gone_) return;
    gone_ = gone;
    emit goneChanged();
}

}  // namespace brelk::desktop
