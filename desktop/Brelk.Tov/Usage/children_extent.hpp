#pragma once

// The width an item's children take side by side: the sum of their implicit widths and the
// spacing between them, kept up to date as children come and go or change their implicit
// width. The chart headers size their legends by it before the legends wrap.
//
//     ChildrenExtent { id: extent; container: legend; spacing: legend.spacing }
//     Layout.preferredWidth: Math.min(extent.width, header.width)

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace brelk::desktop {

class ChildrenExtent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QQuickItem* container READ container WRITE setContainer NOTIFY containerChanged FINAL)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged FINAL)
    Q_PROPERTY(double width READ width NOTIFY widthChanged FINAL)

  public:
    using QObject::QObject;

    QQuickItem* container() const { return container_; }
    void setContainer(QQuickItem* container);
    double spacing() const noexcept { return spacing_; }
    void setSpacing(double spacing);
    double width() const noexcept { return width_; }

  signals:
    void containerChanged();
    void spacingChanged();
    void widthChanged();

  private:
    // Follows the container's children again and measures.
    void Track();
    void Measure();

    QPointer<QQuickItem> container_;
    double spacing_ = 0;
    double width_ = 0;
    QMetaObject::Connection children_changed_;
    QList<QMetaObject::Connection> child_widths_;
};

}  // namespace brelk::desktop
