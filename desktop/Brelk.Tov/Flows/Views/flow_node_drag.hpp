#pragma once

// A drag of the selected nodes on the canvas: where each node stood when the drag began, and
// each moved by the same graph distance from there, snapped to the grid. A node that goes
// away during the drag is left out.
//
//     FlowNodeDrag { id: drag }
//     drag.begin(canvas.selectedNodes)   // on the press
//     drag.moveBy(dx / zoom, dy / zoom)   // on each move, from the press point
//     drag.clear()                        // on the release

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

namespace brelk::desktop {

class FlowNodeViewModel;

class FlowNodeDrag : public QObject {
    Q_OBJECT
    QML_ELEMENT

  public:
    using QObject::QObject;

    // Takes the nodes of `nodes` (an object list of FlowNodeViewModel) where they stand now.
    Q_INVOKABLE void begin(QObject* nodes);
    Q_INVOKABLE void moveBy(double dx, double dy);
    Q_INVOKABLE void clear();

  private:
    struct Start {
        QPointer<FlowNodeViewModel> Node;
        QPointF At;
    };
    QList<Start> starts_;
};

}  // namespace brelk::desktop
