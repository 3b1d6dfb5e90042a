#pragma once

// Where an image preview window stands over its owner window: at most maxWidth by maxHeight,
// never larger than the owner, centred on it; it follows the owner's moves and resizes. Without
// an owner it is empty at the origin.
//
//     PreviewPlacement { id: place; owner: preview.owner; maxWidth: 960; maxHeight: 720 }
//     Window { x: place.x; y: place.y; width: place.width; height: place.height }

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

namespace brelk::desktop {

class PreviewPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* owner READ owner WRITE setOwner NOTIFY ownerChanged FINAL)
    Q_PROPERTY(int maxWidth READ maxWidth WRITE setMaxWidth NOTIFY maxWidthChanged FINAL)
    Q_PROPERTY(int maxHeight READ maxHeight WRITE setMaxHeight NOTIFY maxHeightChanged FINAL)
    Q_PROPERTY(int x READ x NOTIFY placementChanged FINAL)
    Q_PROPERTY(int y READ y NOTIFY placementChanged FINAL)
    Q_PROPERTY(int width READ width NOTIFY placementChanged FINAL)
    Q_PROPERTY(int height READ height NOTIFY placementChanged FINAL)

  public:
    explicit PreviewPlacement(QObject* parent = nullptr) : QObject(parent) {}

    QWindow* owner() const { return owner_; }
    void setOwner(QWindow* owner);
    int maxWidth() const noexcept { return max_width_; }
    void setMaxWidth(int width);
    int maxHeight() const noexcept { return max_height_; }
    void setMaxHeight(int height);
    int x() const noexcept { return placement_.x(); }
    int y() const noexcept { return placement_.y(); }
    int width() const noexcept { return placement_.width(); }
    int height() const noexcept { return placement_.height(); }

  signals:
    void ownerChanged();
    void maxWidthChanged();
    void maxHeightChanged();
    void placementChanged();

  private:
    void Place();

    QPointer<QWindow> owner_;
    int max_width_ = 0;
    int max_height_ = 0;
    QRect placement_;
};

}  // namespace brelk::desktop
