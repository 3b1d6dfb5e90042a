/*
 * Names a file tab after its path, formats the log lines for failed previews and saves, and loads
 * pictures for image tabs. Both report methods go through one helper, which does nothing without a
 * logger. ReadAsync runs the static Read on a worker, so reading and decoding don't hold up the
 * calling thread.
 */
#include "file_tab_view_model.hpp"

#include <QFile>
#include <filesystem>

#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/off_thread.hpp"
#include "image_preview.hpp"

namespace brelk::desktop {

namespace {

void report(const std::shared_ptr<spdlog::logger>& log, std::string_view operation,
            const QString& path, const Error& error, std::string_view reason) {
    if (!log) return;
    const FailureDescription failure = FailureDescription::Of(error);
    // The cast prints a negative code as its 32-bit pattern: -1 becomes FFFFFFFF.
    log->error("TOV file {} failed for {} ({}, HRESULT {:08X}): {}", operation, path.toStdString(),
               failure.Type, static_cast<std::uint32_t>(failure.ResultCode), reason);
}

}  // namespace

// The key holds the full path, so files of the same name in different folders get different keys,
// while the title shows only "logo.png" for "/work/app/logo.png".
FileTabViewModel::FileTabViewModel(const std::string& path, std::shared_ptr<spdlog::logger> log,
                                   QObject* parent)
    : TabViewModel(TabKey{"file", path},
                   QString::fromStdString(std::filesystem::path(path).filename().string()), parent),
      log_(std::move(log)) {}

void FileTabViewModel::ReportOpenFailure(const Error& error) const {
    // Kept in a named string because `report` reads the reason through a string_view.
    const std::string type = FailureDescription::Of(error).ShortType;
    report(log_, "preview", filePath(), error,
           error.kind == ErrorKind::Parse ? error.message : type);
}

void FileTabViewModel::ReportSaveFailure(const Error& error) const {
    report(log_, "save", filePath(), error, error.message);
}

Result<QImage> ImageFileTabViewModel::Read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a failed open of a path that does not exist is NotFound; a file that exists but
        // can't be opened, for lack of permission say, is Io.
        const bool missing = file.error() == QFileDevice::OpenError && !QFile::exists(path);
        Error error{missing ? ErrorKind::NotFound : ErrorKind::Io,
                    file.errorString().toStdString()};
        return std::unexpected(std::move(error));
    }
    return ImagePreview::Decode(file, ImagePreview::kTabSide);
}

void ImageFileTabViewModel::ReadAsync(QObject* context,
                                      std::function<void(Result<QImage>)> done) const {
    // The path is copied before the work starts, so the worker never touches the tab itself.
    OffThread(
        context, [path = filePath()] { return Read(path); }, std::move(done));
}

}  // namespace brelk::desktop
