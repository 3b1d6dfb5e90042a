#pragma once

// The picture of an attached image: one the user sent with a message, read from the agent's
// session folder, or one of the draft's attachments, whose bytes it is given. It is decoded on
// a worker each time the item is shown or given another image, and drawn shrunk to fit its box
// with its proportions kept. Nothing shows until the picture is there; an image that cannot be
// read or decoded (gone, altered, too large, not PNG or JPEG) never shows, and `failed` says so.
//
//     SentImageThumbnail { image: modelData; width: 44; height: 32 }   // a FeedRowViewModel image
//     SentImageThumbnail { image: attachment.image; decodeSide: 2560 }  // a draft's picture

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QQuickPaintedItem>
#include <cstdint>

#include "record_items.hpp"

namespace brelk::desktop {

class SentImageThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // One of FeedRowViewModel's images or a draft attachment's image.
    Q_PROPERTY(brelk::desktop::ImageItem image READ image WRITE setImage NOTIFY imageChanged FINAL)
    // The longer side the picture is decoded at.
    Q_PROPERTY(int decodeSide READ decodeSide WRITE setDecodeSide NOTIFY decodeSideChanged FINAL)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged FINAL)
    // What the button that opens the picture is called: "Open image: " and the name.
    Q_PROPERTY(QString openName READ openName NOTIFY imageChanged FINAL)
    // The last load found no picture.
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged FINAL)

  public:
    // The longer side a thumbnail is decoded at: twice the thumbnail's box.
    static constexpr int kDecodeSide = 88;

    explicit SentImageThumbnail(QQuickItem* parent = nullptr);

    const ImageItem& image() const noexcept { return image_; }
    void setImage(const ImageItem& image);
    int decodeSide() const noexcept { return decode_side_; }
    void setDecodeSide(int side);
    bool loaded() const noexcept { return !picture_.isNull(); }
    bool failed() const noexcept { return failed_; }
    QString openName() const;

    void paint(QPainter* painter) override;

  signals:
    void imageChanged();
    void decodeSideChanged();
    void loadedChanged();
    void failedChanged();

  protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

  private:
    void load();
    void setPicture(QImage picture);
    void setFailed(bool failed);

    ImageItem image_;
    int decode_side_ = kDecodeSide;
    QImage picture_;
    bool failed_ = false;
    // The number of the current load; a result of another load is stale.
    std::uint64_t load_ = 0;
};

}  // namespace brelk::desktop
