/*
 * Loads a picture off the GUI thread and paints it centred. A new image or a new scene leads to
 * load, which drops the old picture, numbers the attempt and starts Decode on the global thread
 * pool. The result comes back as a queued call and is taken only while its number is still the
 * current one.
 */
#include "sent_image_thumbnail.hpp"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <optional>
#include <utility>

#include "image_preview.hpp"
#include "sent_image.hpp"

namespace brelk::desktop {

namespace {

// The decoded thumbnail, or a null image. Blocking: on a worker.
QImage Decode(const SentImage& image) {
    std::optional<tov::DraftAttachment> file = SentImage::Read(image);
    if (!file) return {};
    QByteArray bytes(reinterpret_cast<const char*>(file->data.data()), static_cast<qsizetype>(file->data.size()));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    Result<QImage> decoded = ImagePreview::Decode(buffer, SentImageThumbnail::kDecodeSide);
    return decoded ? std::move(*decoded) : QImage();
}

}  // namespace

SentImageThumbnail::SentImageThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void SentImageThumbnail::setImage(const QVariantMap& image) {
    if (image_ == image) return;
    image_ = image;
    emit imageChanged();
    // Without a window nothing is read; itemChange starts the load once the item enters a scene.
    if (window() != nullptr) load();
}

void SentImageThumbnail::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    if (value.window != nullptr) {
        load();
    } else {
        // Makes a decode still under way stale, so it cannot fill an item that has left its scene.
        ++load_;
        setPicture({});
    }
}

void SentImageThumbnail::load() {
    const std::uint64_t load = ++load_;
    setPicture({});
    SentImage image;
    image.Directory = image_.value(QStringLiteral("directory")).toString().toStdString();
    image.File.name = image_.value(QStringLiteral("name")).toString().toStdString();
    image.File.id = image_.value(QStringLiteral("id")).toString().toStdString();
    if (image.Directory.empty() || image.File.id.empty()) return;
    QThreadPool::globalInstance()->start([self = QPointer<SentImageThumbnail>(this), load, image = std::move(image)] {
        QImage picture = Decode(image);
        // Posted to the application object, not the item, which may be gone by now; the QPointer
        // is looked at only there, on the application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, load, picture = std::move(picture)]() mutable {
                if (self && self->load_ == load) self->setPicture(std::move(picture));
            },
            Qt::QueuedConnection);
    });
}

void SentImageThumbnail::setPicture(QImage picture) {
    const bool was = loaded();
    picture_ = std::move(picture);
    if (was != loaded()) emit loadedChanged();
    update();
}

void SentImageThumbnail::paint(QPainter* painter) {
    if (picture_.isNull()) return;
    QSizeF shown = picture_.size();
    // An 88x44 picture in a 44x32 box becomes 44x22 and is drawn 5 below the top.
    shown.scale(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture_);
}

}  // namespace brelk::desktop
