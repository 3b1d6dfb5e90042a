#pragma once

// The engine's file selector for QML and its assets, with what it chose for each resource kept:
// the program's own files are resources (qrc:), fixed for the run, and a look on disk and in
// the resource tree for every variant of every URL (each Loader's source, each
// Qt.resolvedUrl) would cost the interface thread a good part of its time while a feed fills.
// Files on disk are looked at each time, as they may change.
//
//     theme::ResourceSelector::Install(engine, {"Fusion"});

#include <QFileSelector>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQmlAbstractUrlInterceptor>
#include <QStringList>
#include <QUrl>

class QQmlEngine;

namespace brelk::desktop::theme {

class ResourceSelector : public QObject, public QQmlAbstractUrlInterceptor {
  public:
    // In place of the engine's own file selector (which chooses the same, looking each time),
    // owned by the engine.
    static ResourceSelector* Install(QQmlEngine& engine, const QStringList& extraSelectors);

    ResourceSelector(const QStringList& extraSelectors, QObject* parent);

    // Called by the engine's threads (its loader's too).
    QUrl intercept(const QUrl& url, DataType type) override;

    // How many URLs were chosen by looking (not from what was kept).
    int Looks() const;

  private:
    mutable QMutex mutex_;
    QFileSelector selector_;
    QHash<QUrl, QUrl> chosen_;
    int looks_ = 0;
};

}  // namespace brelk::desktop::theme
