/*
 * Loads an image on a pool thread and paints it fitted into the item. A load starts when the item
 * enters a window, or when its image or decode side changes while it is in one. Each load takes a
 * new number from load_, and a result is applied only if its number is still the current one, so a
 * slow older load cannot replace a newer picture. The picture, the failed flag and the number are
 * touched on the interface thread only.
 */
#include "sent_image_thumbnail.hpp"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <optional>
#include <utility>

#include "brelk/desktop/attachment_rules.hpp"
#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "image_preview.hpp"
#include "sent_image.hpp"

namespace brelk::desktop {

namespace {

// The picture of an image file's bytes, or a null image. Blocking: on a worker.
QImage Decode(QByteArray bytes, int side) {
    // The buffer reads bytes in place, so bytes must stay alive until the decoding is done.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    Result<QImage> decoded = ImagePreview::Decode(buffer, side);
    return decoded ? std::move(*decoded) : QImage();
}

// Whether the name is that of an image file.
bool IsImageName(const QString& name) {
    const auto mime = AttachmentFormats::MimeFor(name.toStdString());
    return mime && mime->starts_with("image/");
}

}  // namespace

SentImageThumbnail::SentImageThumbnail(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void SentImageThumbnail::setImage(const ImageItem& image) {
    if (image_ == image) return;
    image_ = image;
    emit imageChanged();
    // Outside a window only the value is kept; itemChange loads it on entry, so properties set
    // beforehand cost one load, not one each.
    if (window() != nullptr) load();
}

void SentImageThumbnail::setDecodeSide(int side) {
    if (decode_side_ == side || side <= 0) return;
    decode_side_ = side;
    emit decodeSideChanged();
    if (window() != nullptr) load();
}

void SentImageThumbnail::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    if (value.window != nullptr) {
        load();
    } else {
        // Makes the result of a load still running stale, so a hidden item does not get its
        // picture back. The picture is dropped to free its memory.
        ++load_;
        setPicture({});
    }
}

void SentImageThumbnail::load() {
    const std::uint64_t load = ++load_;
    setPicture({});
    setFailed(false);
    const QString name = image_.name();
    SentImage image{image_.Directory, image_.File};
    const bool draft = image_.Data.has_value();
    // A draft brings its own bytes and needs only an image name; a sent image also needs a folder
    // and a file id to be read from.
    if (!IsImageName(name) || (!draft && (image.Directory.empty() || image.File.id.empty()))) {
        setFailed(true);
        return;
    }
    // The worker gets copies of all it needs and does not touch the item, which may change or be
    // destroyed meanwhile.
    QThreadPool::globalInstance()->start(HandOver(
        [self = QPointer<SentImageThumbnail>(this), load, side = decode_side_,
         bytes = image_.Data.value_or(QByteArray()), draft, image = std::move(image)]() mutable {
            if (!draft) {
                std::optional<tov::DraftAttachment> file = SentImage::Read(image);
                if (file)
                    bytes = QByteArray(reinterpret_cast<const char*>(file->data.data()),
                                       static_cast<qsizetype>(file->data.size()));
            }
            QImage picture = bytes.isEmpty() ? QImage() : Decode(std::move(bytes), side);
            // Posted to the application object, which does not depend on the item still existing;
            // the item is looked at only once back on the interface thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                HandOver([self, load, picture = std::move(picture)]() mutable {
                    if (!self || self->load_ != load) return;
                    // A null picture stands for every failure: no file, no bytes or bytes that did
                    // not decode.
                    self->setFailed(picture.isNull());
                    self->setPicture(std::move(picture));
                }),
                Qt::QueuedConnection);
        }));
}

void SentImageThumbnail::setPicture(QImage picture) {
    const bool was = loaded();
    picture_ = std::move(picture);
    // Replacing one picture with another leaves loaded as it was, so only the repaint below is
    // needed then.
    if (was != loaded()) emit loadedChanged();
    update();
}

QString SentImageThumbnail::openName() const {
    return TovText::Format(tov_keys::OpenNamedImage, image_.name());
}

void SentImageThumbnail::setFailed(bool failed) {
    if (failed_ == failed) return;
    failed_ = failed;
    emit failedChanged();
}

void SentImageThumbnail::paint(QPainter* painter) {
    if (picture_.isNull()) return;
    QSizeF shown = picture_.size();
    // A picture of 88 by 44 in a box of 44 by 32 becomes 44 by 22 and is drawn 5 below the top.
    shown.scale(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture_);
}

}  // namespace brelk::desktop
