#pragma once

// The base of the usage charts: a custom-drawn item named by its heading that
// follows the pointer, keeping the index of the part under it (a bucket or a
// row; -1 for none) and the last pointer position for the tooltip.

#include <QtQml/qqmlregistration.h>

#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>

namespace brelk::desktop {

class UsageChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString heading READ heading CONSTANT FINAL)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged FINAL)
    Q_PROPERTY(int hoveredIndex READ hoveredIndex NOTIFY hoveredIndexChanged FINAL)

  public:
    const QString& heading() const { return heading_; }
    // A short description of what the chart shows, for assistive technology.
    virtual QString summary() const = 0;
    int hoveredIndex() const { return hovered_; }
    QPointF pointer() const { return pointer_; }

    // The pointer at a point of the item: the tooltip follows it over a part,
    // and moving off the parts clears the hover once.
    void pointerMoved(QPointF position);
    void pointerExited();

  signals:
    void summaryChanged();
    void hoveredIndexChanged();

  protected:
    UsageChart(QString heading, QQuickItem* parent);
    // The part under a point of the item, or -1.
    virtual int HitIndex(QPointF position) const = 0;

    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;

  private:
    void SetHovered(int index);

    QString heading_;
    int hovered_ = -1;
    QPointF pointer_;
};

}  // namespace brelk::desktop
