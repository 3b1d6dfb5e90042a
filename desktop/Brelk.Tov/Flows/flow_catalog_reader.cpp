/*
 * Runs a flow file's read or write as a job on Qt's global thread pool, then queues the outcome to
 * the application object's thread, where the callback runs if the context still exists. Each job
 * owns its arguments by move or shared pointer, so the caller may return at once. Losing the
 * context drops the callback but does not cancel the file work.
 */
#include "flow_catalog_reader.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "brelk/desktop/hand_over.hpp"

namespace brelk::desktop::FlowCatalogReader {

void ReadAsync(std::shared_ptr<const FlowCatalog> catalog, std::string path, QObject* context,
               std::function<void(Result<std::string>)> done) {
    QThreadPool::globalInstance()->start(
        HandOver([catalog = std::move(catalog), path = std::move(path),
                  target = QPointer<QObject>(context), done = std::move(done)]() mutable {
            auto text = catalog->Read(path);
            // The target is looked at on the interface thread only, where it lives and dies.
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      HandOver([target = std::move(target), done = std::move(done),
                                                text = std::move(text)]() mutable {
                                          // The test and the call happen in one event, and a null
                                          // context counts as gone, so its outcome is never
                                          // delivered.
                                          if (target) done(std::move(text));
                                      }),
                                      Qt::QueuedConnection);
        }));
}

ReadText ReaderOf(std::shared_ptr<const FlowCatalog> catalog) {
    // The returned function holds its own share of the catalog and copies it into each read, so it
    // can be called repeatedly.
    return [catalog = std::move(catalog)](const std::string& path, QObject* context,
                                          std::function<void(Result<std::string>)> done) {
        ReadAsync(catalog, path, context, std::move(done));
    };
}

void WriteAsync(std::string projectFolder, std::string path, std::string text, QObject* context,
                std::function<void(Status)> done) {
    QThreadPool::globalInstance()->start(
        HandOver([folder = std::move(projectFolder), path = std::move(path), text = std::move(text),
                  target = QPointer<QObject>(context), done = std::move(done)]() mutable {
            // Runs without looking at the target: the file is written even if the context has
            // already gone.
            auto written = FlowCatalog::Write(folder, path, text);
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      HandOver([target = std::move(target), done = std::move(done),
                                                written = std::move(written)]() mutable {
                                          if (target) done(std::move(written));
                                      }),
                                      Qt::QueuedConnection);
        }));
}

}  // namespace brelk::desktop::FlowCatalogReader
