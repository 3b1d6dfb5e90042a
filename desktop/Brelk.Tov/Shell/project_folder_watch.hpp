#pragma once

// Notices that the open project's folder is no longer there (renamed, deleted, its parent moved)
// and that it came back: the folder is looked at every couple of seconds on a worker, never on
// the interface thread, and `goneChanged` says when the answer changes.
//
//     ProjectFolderWatch watch;
//     watch.Watch("/home/me/project");   // "" stops looking
//     connect(&watch, &ProjectFolderWatch::goneChanged, ...);

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>

namespace brelk::desktop {

class ProjectFolderWatch final : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kEvery{2000};

    explicit ProjectFolderWatch(QObject* parent = nullptr,
                                std::chrono::milliseconds every = kEvery);

    // Looks at `folder` from now on (at once, then every spell); a new folder starts as there.
    void Watch(const QString& folder);
    const QString& Folder() const noexcept { return folder_; }
    bool Gone() const noexcept { return gone_; }

  signals:
    void goneChanged();

  private:
    void Look();
    void SetGone(bool gone);

    QString folder_;
    bool gone_ = false;
    bool looking_ = false;
    // Counts Watch calls; the answer of a look at an earlier folder is dropped.
    std::uint64_t generation_ = 0;
    QTimer timer_;
};

}  // namespace brelk::desktop
