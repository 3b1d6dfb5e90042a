#pragma once

// The thumbnail of an image the user sent with a message: read from the agent's session folder
// and decoded on a worker each time the item is shown or given another image, drawn shrunk to
// fit its box with its proportions kept. Nothing shows until the picture is there; an image that
// cannot be read or decoded (gone, altered, too large, not PNG or JPEG) never shows.
//
//     SentImageThumbnail { image: modelData; width: 44; height: 32 }   // a FeedRowViewModel image

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>

namespace brelk::desktop {

class SentImageThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // {"directory", "name", "id", "offset"}, as FeedRowViewModel lists its images.
    Q_PROPERTY(QVariantMap image READ image WRITE setImage NOTIFY imageChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged FINAL)

  public:
    // The longer side the picture is decoded at: twice the thumbnail's box.
    static constexpr int kDecodeSide = 88;

    explicit SentImageThumbnail(QQuickItem* parent = nullptr);

    const QVariantMap& image() const noexcept { return image_; }
    void setImage(const QVariantMap& image);
    bool loaded() const noexcept { return !picture_.isNull(); }

    void paint(QPainter* painter) override;

  signals:
    void imageChanged();
    void loadedChanged();

  protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

  private:
    void load();
    void setPicture(QImage picture);

    QVariantMap image_;
    QImage picture_;
    // The number of the current load; a result of another load is stale.
    std::uint64_t load_ = 0;
};

}  // namespace brelk::desktop
