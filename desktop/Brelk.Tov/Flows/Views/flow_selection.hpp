#pragma once

// The canvas's selection gestures: the nodes' own flags and the controller's list of selected
// nodes change together, the list in the order the nodes were picked.
//
//     FlowSelection.only(controller, node)     // a click: this node alone (null: none)
//     FlowSelection.toggle(controller, node)   // Ctrl+click
//     FlowSelection.add(controller, node)      // one node more
//     FlowSelection.addWithin(controller, band) // the band: every node it reaches, shown or not

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QRectF>

namespace brelk::desktop {

class FlowCanvasController;
class FlowNodeViewModel;

class FlowSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit FlowSelection(QObject* parent = nullptr) : QObject(parent) {}

    static void Only(FlowCanvasController& canvas, FlowNodeViewModel* node);
    static void Toggle(FlowCanvasController& canvas, FlowNodeViewModel& node);
    static void Add(FlowCanvasController& canvas, FlowNodeViewModel& node);
    // Adds the nodes whose drawn frame meets `band` (graph units), in the canvas's order.
    static void AddWithin(FlowCanvasController& canvas, QRectF band);

    Q_INVOKABLE void only(QObject* canvas, QObject* node) const;
    Q_INVOKABLE void toggle(QObject* canvas, QObject* node) const;
    Q_INVOKABLE void add(QObject* canvas, QObject* node) const;
    Q_INVOKABLE void addWithin(QObject* canvas, QRectF band) const;
};

}  // namespace brelk::desktop
