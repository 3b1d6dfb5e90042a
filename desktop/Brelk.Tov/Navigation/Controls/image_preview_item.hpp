#pragma once

// The picture of an image tab: decoded on a worker each time the item is shown or handed
// another tab, drawn shrunk to fit and never enlarged. A load that was overtaken (the item
// left the window or got another tab) ends silently; a failed one is logged by the tab and
// leaves `error` ("Could not open file: ...") for the view to show. Hidden items hold no
// picture.

#include <QtQml/qqmlregistration.h>

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <cstdint>

#include "file_tab_view_model.hpp"

namespace brelk::desktop {

class ImagePreviewItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* tab READ tab WRITE setTab NOTIFY tabChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureChanged FINAL)

  public:
    explicit ImagePreviewItem(QQuickItem* parent = nullptr);

    // An ImageFileTabViewModel; anything else shows nothing.
    QObject* tab() const { return tab_; }
    void setTab(QObject* tab);
    const QString& error() const noexcept { return error_; }
    bool loading() const noexcept { return loading_; }
    QSize pictureSize() const { return picture_.size(); }
    const QImage& picture() const noexcept { return picture_; }

    void paint(QPainter* painter) override;

  signals:
    void tabChanged();
    void errorChanged();
    void loadingChanged();
    void pictureChanged();

  protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

  private:
    void display();
    void reset();
    void setError(const QString& error);
    void setLoading(bool loading);

    QPointer<QObject> tab_;
    QPointer<ImageFileTabViewModel> image_tab_;
    QImage picture_;
    QString error_;
    bool loading_ = false;
    // The number of the current load; a result of another load is stale.
    std::uint64_t load_ = 0;
};

namespace qml {

// The file tab base, so that the markup tools know its members.
struct ImageFileTabBaseType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::FileTabViewModel)
    QML_ANONYMOUS
};

// The image tab's view model as the program's view map names it.
struct ImageFileTabViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ImageFileTabViewModel)
    QML_NAMED_ELEMENT(ImageFileTabViewModel)
    QML_UNCREATABLE("The shell makes its image tabs.")
};

}  // namespace qml

}  // namespace brelk::desktop
