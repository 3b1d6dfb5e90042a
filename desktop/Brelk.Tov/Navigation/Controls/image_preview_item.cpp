/*
 * Loads the picture of an image tab asynchronously and paints it centred in the item. Entering a
 * window, or changing tab inside one, runs display(), which first has reset() drop the old picture
 * and raise load_, then starts the read. Its callback keeps the number it began with and gives up
 * when load_ has moved on.
 */
#include "image_preview_item.hpp"

#include <QPainter>
#include <QQuickWindow>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

ImagePreviewItem::ImagePreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ImagePreviewItem::setTab(QObject* tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    image_tab_ = qobject_cast<ImageFileTabViewModel*>(tab);
    emit tabChanged();
    // Without a window nothing is read; itemChange starts the load once the item enters one.
    if (window() != nullptr) display();
}

void ImagePreviewItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemSceneChange) return;
    if (value.window != nullptr)
        display();
    else
        reset();
}

void ImagePreviewItem::reset() {
    // Raised even when no new read follows, so one still under way finds its number stale.
    ++load_;
    setLoading(false);
    setError({});
    if (!picture_.isNull()) {
        picture_ = QImage();
        emit pictureChanged();
        update();
    }
}

void ImagePreviewItem::display() {
    reset();
    if (!image_tab_) return;
    const std::uint64_t load = load_;
    setLoading(true);
    image_tab_->ReadAsync(this, [this, load](Result<QImage> image) {
        if (load != load_) return;  // overtaken
        setLoading(false);
        if (!image) {
            if (image_tab_) image_tab_->ReportOpenFailure(image.error());
            setError(TovText::Format(tov_keys::CouldNotOpenFile, image.error().message));
            return;
        }
        picture_ = std::move(*image);
        emit pictureChanged();
        update();
    });
}

void ImagePreviewItem::paint(QPainter* painter) {
    if (picture_.isNull()) return;
    // Uniform fit, shrinking only.
    QSizeF shown = picture_.size();
    // In an item of 400 by 300, 2560 by 1920 shrinks to 400 by 300, while 100 by 80 keeps its size
    // at (150, 110).
    if (shown.width() > width() || shown.height() > height())
        shown.scale(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, picture_);
}

void ImagePreviewItem::setError(const QString& error) {
    if (error_ == error) return;
    error_ = error;
    emit errorChanged();
}

void ImagePreviewItem::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    emit loadingChanged();
}

}  // namespace brelk::desktop
