#pragma once

// The canvas's wires, drawn together in one item over the nodes: for each connection, corner
// segments from its output's anchor to its input's anchor with an arrowhead at the input, 2 wide
// at zoom 1, in the outgoing brush while its source node is selected, else in the incoming brush
// while its target node is, else in the accent brush. The item covers the canvas's view, not the
// graph: it draws the wires that cross the view, again after a pan or zoom and whenever an anchor
// or a selection changes (the node frames tell). Finds the wire under a graph point for presses.
//
//     FlowWires { anchors.fill: parent; connections: canvas.connections; frames: frames
//                 viewport: canvas.viewport; zoom: canvas.zoom }

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QLineF>
#include <QList>
#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <optional>

#include "flow_node_frames.hpp"
#include "object_list.hpp"

namespace brelk::desktop {

class FlowConnectionViewModel;

class FlowWires : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brelk::desktop::ObjectListModel* connections READ connections WRITE setConnections
                   NOTIFY connectionsChanged FINAL)
    Q_PROPERTY(brelk::desktop::FlowNodeFrames* frames READ frames WRITE setFrames NOTIFY
                   framesChanged FINAL)
    Q_PROPERTY(QPointF viewport READ viewport WRITE setViewport NOTIFY viewportChanged FINAL)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged FINAL)
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY brushesChanged FINAL)
    Q_PROPERTY(QColor incoming READ incoming WRITE setIncoming NOTIFY brushesChanged FINAL)
    Q_PROPERTY(QColor outgoing READ outgoing WRITE setOutgoing NOTIFY brushesChanged FINAL)

  public:
    static constexpr double kStroke = 2;

    explicit FlowWires(QQuickItem* parent = nullptr);

    ObjectListModel* connections() const { return connections_; }
    void setConnections(ObjectListModel* value);
    FlowNodeFrames* frames() const { return frames_; }
    void setFrames(FlowNodeFrames* value);
    QPointF viewport() const { return viewport_; }
    void setViewport(QPointF value);
    double zoom() const { return zoom_; }
    void setZoom(double value);
    QColor accent() const { return accent_; }
    void setAccent(QColor value);
    QColor incoming() const { return incoming_; }
    void setIncoming(QColor value);
    QColor outgoing() const { return outgoing_; }
    void setOutgoing(QColor value);

    // The colour a connection is drawn in.
    QColor StrokeOf(const FlowConnectionViewModel& connection) const;
    Q_INVOKABLE QColor strokeOf(QObject* connection) const;
    // The topmost connection whose wire passes within `tolerance` of a graph point, or null.
    Q_INVOKABLE QObject* wireAt(QPointF graphPoint, double tolerance) const;
    // How many wires the last frame drew.
    int DrawnCount() const { return drawn_; }
    // The part of the segment from a to b inside `rect`, or none.
    static std::optional<QLineF> ClipSegment(QPointF a, QPointF b, const QRectF& rect);

    void paint(QPainter* painter) override;

  signals:
    void connectionsChanged();
    void framesChanged();
    void viewportChanged();
    void zoomChanged();
    void brushesChanged();

  private:
    void SetBrush(QColor& brush, QColor value);

    QPointer<ObjectListModel> connections_;
    QList<QMetaObject::Connection> list_connections_;
    QPointer<FlowNodeFrames> frames_;
    QMetaObject::Connection frames_connection_;
    QPointF viewport_;
    double zoom_ = 1;
    QColor accent_;
    QColor incoming_;
    QColor outgoing_;
    int drawn_ = 0;
};

}  // namespace brelk::desktop
