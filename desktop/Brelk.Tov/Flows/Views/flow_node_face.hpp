#pragma once

// A node drawn as one painted face, for zooms where the full node's text is too small to read:
// the frame in its status colour, the header with the breakpoint dot, the title and the elapsed
// badge, the connectors' dots and names, the running glow and the selection frame. The face
// places and sizes itself from the node (its drawn frame and the outline around it) and paints
// again only when the node's look changes or the zoom moves to another texture scale; a pan
// draws the cached picture. Only the node's own frame takes the pointer, not the outline.
//
//     FlowNodeFace { item: modelData as FlowNodeViewModel; zoom: canvas.zoom }

#include <QtQml/qqmlregistration.h>

#include <QFont>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>

#include "flow_canvas_geometry.hpp"
#include "flow_node_view_model.hpp"

namespace brelk::desktop {

class FlowNodeFace : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        brelk::desktop::FlowNodeViewModel* item READ item WRITE setItem NOTIFY itemChanged FINAL)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged FINAL)
    Q_PROPERTY(QString canvasKind READ canvasKind CONSTANT FINAL)
    Q_PROPERTY(double outline READ outline CONSTANT FINAL)

  public:
    // How far the face reaches beyond the node's frame.
    static constexpr double kOutline = FlowCanvasGeometry::kNodeOutline;

    explicit FlowNodeFace(QQuickItem* parent = nullptr);

    FlowNodeViewModel* item() const { return item_; }
    void setItem(FlowNodeViewModel* value);
    double zoom() const { return zoom_; }
    void setZoom(double value);
    QString canvasKind() const { return QStringLiteral("node"); }
    double outline() const { return kOutline; }

    // The scale the picture is painted at for a zoom: the zoom rounded up to a tenth, at most 1.
    static double TextureScale(double zoom);
    // How many times the face was painted.
    int Paints() const { return paints_; }

    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter) override;

  signals:
    void itemChanged();
    void zoomChanged();

  protected:
    void geometryChange(const QRectF& now, const QRectF& before) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

  private:
    void Place();
    void Resize();
    void Watch();

    QPointer<FlowNodeViewModel> item_;
    QList<QMetaObject::Connection> connections_;
    double zoom_ = 1;
    int paints_ = 0;
    QFont title_font_;
    QFont badge_font_;
    QFont port_font_;
};

}  // namespace brelk::desktop
