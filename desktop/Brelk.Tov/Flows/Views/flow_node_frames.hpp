#pragma once

// Where the canvas draws each of its nodes, whether or not the node has an item on screen: its
// width, from its title and elapsed badge in the node's fonts, and its connectors' anchors (where
// the wires end), from its location, width and port rows. Written into the node and connector
// view models when a node joins, moves, changes its ports or its elapsed time. Raises
// nodeChanged for each node whose frame, anchors or selection changed, so that what is drawn
// around the nodes (the wires, the culling of nodes out of view) follows.
//
//     FlowNodeFrames { id: frames; nodes: canvas.nodes }

#include <QtQml/qqmlregistration.h>

#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include "object_list.hpp"

namespace brelk::desktop {

class FlowNodeViewModel;

class FlowNodeFrames : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        brelk::desktop::ObjectListModel* nodes READ nodes WRITE setNodes NOTIFY nodesChanged FINAL)

  public:
    explicit FlowNodeFrames(QObject* parent = nullptr);

    ObjectListModel* nodes() const { return nodes_; }
    void setNodes(ObjectListModel* value);

    // The width a node is drawn at: the breakpoint gutter, the title, the elapsed badge while
    // there is an elapsed text, and the header's padding; at least the node's minimum width.
    double WidthFor(const QString& title, const QString& elapsed) const;

  signals:
    // The list was set, or nodes joined or left it.
    void nodesChanged();
    void nodeChanged(brelk::desktop::FlowNodeViewModel* node);

  private:
    void Resync();
    void Track(FlowNodeViewModel* node);
    void Update(FlowNodeViewModel* node);

    QPointer<ObjectListModel> nodes_;
    QList<QMetaObject::Connection> list_connections_;
    QHash<FlowNodeViewModel*, QList<QMetaObject::Connection>> tracked_;
    QFontMetricsF title_metrics_;
    QFontMetricsF badge_metrics_;
};

}  // namespace brelk::desktop
