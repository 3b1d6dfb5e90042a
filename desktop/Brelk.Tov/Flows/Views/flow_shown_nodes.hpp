#pragma once

// The nodes of a canvas that lie in or near its view, in the canvas's order: the canvas makes
// items only for these, so a large flow costs what is on screen. The list is made for the view
// and a margin around it (in screen pixels) and changes only when the view leaves that area or a
// node moves into or out of it; a pan within the margin changes nothing but the view itself.
// When the view moves, the nodes in view join at once and at most `budget` of those in the
// margin, the rest in later steps (one every 16 ms), so that no single frame makes a whole
// margin's items; a new list of nodes (a flow read) or a new view size joins at once.
// Of the shown nodes, those in `full` get the full node item and those in `faces` a painted
// face: all faces while not `detailed` (zoomed out), all full while detailed; when the view
// turns detailed (zoomed back in), the full items replace the faces at most `detailBudget` a
// step, those in view first, so that the zoom's frame does not make every item at once.
//
//     FlowShownNodes { frames: frames; viewport: canvas.viewport; zoom: canvas.zoom
//                      viewSize: Qt.size(canvas.width, canvas.height) }
//     Repeater { model: shown.full; delegate: ... }
//     Repeater { model: shown.faces; delegate: ... }

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QTimer>

#include "flow_canvas_geometry.hpp"
#include "flow_node_frames.hpp"
#include "flow_node_view_model.hpp"
#include "object_list.hpp"

namespace brelk::desktop {

class FlowShownNodes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brelk::desktop::FlowNodeFrames* frames READ frames WRITE setFrames NOTIFY
                   framesChanged FINAL)
    Q_PROPERTY(QPointF viewport READ viewport WRITE setViewport NOTIFY viewportChanged FINAL)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged FINAL)
    Q_PROPERTY(QSizeF viewSize READ viewSize WRITE setViewSize NOTIFY viewSizeChanged FINAL)
    Q_PROPERTY(double margin READ margin WRITE setMargin NOTIFY marginChanged FINAL)
    Q_PROPERTY(int budget READ budget WRITE setBudget NOTIFY budgetChanged FINAL)
    Q_PROPERTY(bool detailed READ detailed WRITE setDetailed NOTIFY detailedChanged FINAL)
    Q_PROPERTY(
        int detailBudget READ detailBudget WRITE setDetailBudget NOTIFY detailBudgetChanged FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* nodes READ nodes CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* full READ full CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* faces READ faces CONSTANT FINAL)

  public:
    // How far beyond a node's frame it is still drawn.
    static constexpr double kOutline = FlowCanvasGeometry::kNodeOutline;

    explicit FlowShownNodes(QObject* parent = nullptr);

    FlowNodeFrames* frames() const { return frames_; }
    void setFrames(FlowNodeFrames* value);
    QPointF viewport() const { return viewport_; }
    void setViewport(QPointF value);
    double zoom() const { return zoom_; }
    void setZoom(double value);
    QSizeF viewSize() const { return view_size_; }
    void setViewSize(QSizeF value);
    double margin() const { return margin_; }
    void setMargin(double value);
    int budget() const { return budget_; }
    void setBudget(int value);
    bool detailed() const { return detailed_; }
    void setDetailed(bool value);
    int detailBudget() const { return detail_budget_; }
    void setDetailBudget(int value);
    ObjectListModel* nodes() { return &shown_; }
    ObjectListModel* full() { return &full_; }
    ObjectListModel* faces() { return &faces_; }

    const ObjectList<FlowNodeViewModel>& Shown() const { return shown_; }
    const ObjectList<FlowNodeViewModel>& Full() const { return full_; }
    const ObjectList<FlowNodeViewModel>& Faces() const { return faces_; }
    // Whether full items still wait to replace faces.
    bool Detailing() const { return detailing_; }
    // The graph area the list was made for.
    QRectF Area() const { return area_; }
    // The graph area the view shows.
    QRectF View() const;
    // Whether nodes of the area still wait to join.
    bool Pending() const { return step_.isActive(); }

  signals:
    void framesChanged();
    void viewportChanged();
    void zoomChanged();
    void viewSizeChanged();
    void marginChanged();
    void budgetChanged();
    void detailedChanged();
    void detailBudgetChanged();

  private:
    // Makes the list again for the view when it left the area (or always); within the budget
    // when the view was moved.
    void Follow(bool always, bool moved);
    // Brings the list in step with the area: every node at once, or within the budget.
    void Rebuild(bool all);
    void Recheck(FlowNodeViewModel* node);
    bool Reaches(const FlowNodeViewModel& node, const QRectF& area) const;
    // Splits the shown nodes between full items and faces; a step lets up to the detail budget
    // of waiting nodes have full items.
    void Detail(bool step);

    QPointer<FlowNodeFrames> frames_;
    QList<QMetaObject::Connection> frame_connections_;
    QPointF viewport_;
    double zoom_ = 1;
    QSizeF view_size_;
    double margin_ = 240;
    int budget_ = 3;
    QTimer step_;
    bool detailed_ = true;
    bool detailing_ = false;
    int detail_budget_ = 6;
    QTimer detail_step_;
    QRectF area_;
    ObjectList<FlowNodeViewModel> shown_;
    ObjectList<FlowNodeViewModel> full_;
    ObjectList<FlowNodeViewModel> faces_;
    QSet<const FlowNodeViewModel*> shown_set_;
};

}  // namespace brelk::desktop
