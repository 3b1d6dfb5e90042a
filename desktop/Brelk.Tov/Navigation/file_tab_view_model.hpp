#pragma once

// File tabs: kind "file", the key's id the file's full path, the title its file name, the
// full path as tooltip, and the two log lines of failed file operations. An image tab adds
// reading its picture on a worker.
//
//     ImageFileTabViewModel tab("/work/app/logo.png", log);
//     tab.ReadAsync(view, [](Result<QImage> image) { ... });   // back on view's thread

#include <spdlog/logger.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "brelk/common/error.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

class FileTabViewModel : public brelk::desktop::TabViewModel {
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filePath CONSTANT FINAL)

  public:
    // `log` may be empty (nothing is logged).
    FileTabViewModel(const std::string& path, std::shared_ptr<spdlog::logger> log,
                     QObject* parent = nullptr);

    QString filePath() const { return keyId(); }
    QString tip() const override { return filePath(); }

    // "TOV file preview failed for {path} ({type}, HRESULT {code}): {reason}"; the reason is
    // the message of a data error, else the error's short type name.
    void ReportOpenFailure(const Error& error) const;
    // "TOV file save failed for ...", with the error's message as the reason.
    void ReportSaveFailure(const Error& error) const;

  protected:
    const std::shared_ptr<spdlog::logger>& log() const noexcept { return log_; }

  private:
    std::shared_ptr<spdlog::logger> log_;
};

class ImageFileTabViewModel : public brelk::desktop::FileTabViewModel {
    Q_OBJECT

  public:
    using FileTabViewModel::FileTabViewModel;

    // Reads and decodes the file on a worker (longer side at most 2560) and hands the result
    // to `done` on the thread of `context`; nothing when `context` is gone by then.
    void ReadAsync(QObject* context, std::function<void(Result<QImage>)> done) const;
    // The same work, on the calling thread.
    static Result<QImage> Read(const QString& path);
};

}  // namespace brelk::desktop
