#pragma once

// The flow canvas's arithmetic, kept out of the markup so it can be tested: the graph point
// under the pointer, wheel zoom about the pointer within its bounds, background panning,
// snapping to the 16-unit grid, the rubber band, the wire's corner path and arrowhead and
// its hit test, the wire's colour by selection, the quick-add list's arrow keys and the
// text editor's grammar.
//
//     FlowGeometry.graphPoint(Qt.point(100, 50), 2, Qt.point(40, 20))   // (120, 60)
//     FlowGeometry.snap(Qt.point(23, 9))                                // (16, 16)
//     FlowGeometry.quickAddStep(3, 2, true)                             // 0: wraps
//
// Pure functions; the QML singleton only forwards to the static members.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVariantList>

#include "flow_node_view_model.hpp"

namespace brelk::desktop {

class FlowCanvasGeometry : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FlowGeometry)
    QML_SINGLETON
    Q_PROPERTY(double gridSize READ gridSize CONSTANT FINAL)
    Q_PROPERTY(double minZoom READ minZoom CONSTANT FINAL)
    Q_PROPERTY(double maxZoom READ maxZoom CONSTANT FINAL)
    Q_PROPERTY(double nodeMinWidth READ nodeMinWidth CONSTANT FINAL)
    Q_PROPERTY(double nodeHeader READ nodeHeader CONSTANT FINAL)
    Q_PROPERTY(double portTop READ portTop CONSTANT FINAL)
    Q_PROPERTY(double portRow READ portRow CONSTANT FINAL)
    Q_PROPERTY(double gutterWidth READ gutterWidth CONSTANT FINAL)
    Q_PROPERTY(double connectorReach READ connectorReach CONSTANT FINAL)

  public:
    static constexpr double kGrid = 16;
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 3.0;
    // How far a wire leaves its output and enters its input straight before it turns.
    static constexpr double kWireLead = 24;
    static constexpr double kArrowLength = 9;
    static constexpr double kArrowHalfWidth = 4.5;
    // The node control's layout: the header strip, then one row per port (inputs on the
    // left edge, outputs on the right), the breakpoint gutter at the header's left.
    static constexpr double kNodeMinWidth = FlowNodeViewModel::kMinWidth;
    static constexpr double kNodeHeader = FlowNodeViewModel::kHeader;
    static constexpr double kPortTop = FlowNodeViewModel::kPortTop;
    static constexpr double kPortRow = FlowNodeViewModel::kPortRow;
    static constexpr double kGutterWidth = 15;
    // How far beyond a node's frame it is still drawn: the running glow and the selection frame.
    static constexpr double kNodeOutline = 6;
    // How far beside a connector's dot a press still takes the connector.
    static constexpr double kConnectorReach = 8;

    explicit FlowCanvasGeometry(QObject* parent = nullptr) : QObject(parent) {}

    double gridSize() const { return kGrid; }
    double minZoom() const { return kMinZoom; }
    double maxZoom() const { return kMaxZoom; }
    double nodeMinWidth() const { return kNodeMinWidth; }
    double nodeHeader() const { return kNodeHeader; }
    double portTop() const { return kPortTop; }
    double portRow() const { return kPortRow; }
    double gutterWidth() const { return kGutterWidth; }
    double connectorReach() const { return kConnectorReach; }

    // The zoom a position is divided by: never below the smallest zoom (nor 0, NaN).
    static double EffectiveZoom(double zoom);
    // The zoom a gesture may set.
    static double ClampZoom(double zoom);
    // The graph point under a point of the canvas control.
    static QPointF GraphPoint(QPointF viewport, double zoom, QPointF pointer);
    // The viewport after the background was dragged by `delta` screen pixels.
    static QPointF Panned(QPointF viewport, double zoom, QPointF delta);
    // Wheel zoom about the pointer: the graph point under it stays under it.
    struct Zoomed {
        double Zoom;
        QPointF Viewport;
    };
    static Zoomed ZoomAt(QPointF viewport, double zoom, QPointF pointer, double wheelDelta);
    static QPointF Snap(QPointF point);
    // The rectangle between two corners, whichever way it was drawn.
    static QRectF Band(QPointF from, QPointF to);
    // The wire from an output anchor to an input anchor: out straight, an angled middle,
    // straight in; a wire that runs backwards keeps its leads.
    static QPolygonF WirePath(QPointF from, QPointF to);
    // The arrowhead at the input end, pointing along the last segment.
    static QPolygonF Arrow(QPointF from, QPointF to);
    // Whether a point lies within `tolerance` of the wire.
    static bool NearWire(QPointF from, QPointF to, QPointF point, double tolerance);
    // Where a port's wire ends, in canvas coordinates: the connector dot on the node's edge.
    static QPointF PortAnchor(QPointF nodeLocation, double nodeWidth, bool input, int row);
    // Whether a point relative to a node's top-left lies in its breakpoint gutter: the whole
    // strip at the header's left, not only the dot.
    static bool InGutter(QPointF local);
    // The node's height for its port rows.
    static double NodeHeight(int inputs, int outputs);
    // The brush a wire takes: leaving the selection, entering it, or neither.
    static QString WireBrush(bool sourceSelected, bool targetSelected);
    // The row the arrow keys select among `count` rows from `current` (-1: none); -1 when the
    // list is empty, so the key is left to the search box.
    static int QuickAddStep(int count, int current, bool down);
    // "json" when the text's first non-blank character is "{", else "yaml".
    static QString Grammar(const QString& text);

    Q_INVOKABLE double effectiveZoom(double zoom) const { return EffectiveZoom(zoom); }
    Q_INVOKABLE double clampZoom(double zoom) const { return ClampZoom(zoom); }
    Q_INVOKABLE QPointF graphPoint(QPointF viewport, double zoom, QPointF pointer) const {
        return GraphPoint(viewport, zoom, pointer);
    }
    Q_INVOKABLE QPointF panned(QPointF viewport, double zoom, QPointF delta) const {
        return Panned(viewport, zoom, delta);
    }
    Q_INVOKABLE double zoomed(double zoom, double wheelDelta) const {
        return ZoomAt({}, zoom, {}, wheelDelta).Zoom;
    }
    Q_INVOKABLE QPointF zoomedViewport(QPointF viewport, double zoom, QPointF pointer,
                                       double wheelDelta) const {
        return ZoomAt(viewport, zoom, pointer, wheelDelta).Viewport;
    }
    Q_INVOKABLE QPointF snap(QPointF point) const { return Snap(point); }
    Q_INVOKABLE QRectF band(QPointF from, QPointF to) const { return Band(from, to); }
    Q_INVOKABLE bool intersects(QRectF a, QRectF b) const { return a.intersects(b); }
    // A pointer event's keyboard modifiers hold `modifier` (Qt.ControlModifier, ...).
    Q_INVOKABLE bool hasModifier(int modifiers, int modifier) const {
        return (modifiers & modifier) != 0;
    }
    Q_INVOKABLE QVariantList wirePath(QPointF from, QPointF to) const;
    Q_INVOKABLE QVariantList arrow(QPointF from, QPointF to) const;
    Q_INVOKABLE bool nearWire(QPointF from, QPointF to, QPointF point, double tolerance) const {
        return NearWire(from, to, point, tolerance);
    }
    Q_INVOKABLE QPointF portAnchor(QPointF nodeLocation, double nodeWidth, bool input,
                                   int row) const {
        return PortAnchor(nodeLocation, nodeWidth, input, row);
    }
    Q_INVOKABLE bool inGutter(QPointF local) const { return InGutter(local); }
    Q_INVOKABLE double nodeHeight(int inputs, int outputs) const {
        return NodeHeight(inputs, outputs);
    }
    Q_INVOKABLE QString wireBrush(bool sourceSelected, bool targetSelected) const {
        return WireBrush(sourceSelected, targetSelected);
    }
    Q_INVOKABLE int quickAddStep(int count, int current, bool down) const {
        return QuickAddStep(count, current, down);
    }
    Q_INVOKABLE QString grammar(const QString& text) const { return Grammar(text); }
};

}  // namespace brelk::desktop
