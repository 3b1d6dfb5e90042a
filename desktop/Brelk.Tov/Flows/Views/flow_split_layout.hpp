#pragma once

// The flow editor's split between canvas and side pane: side by side from 760 wide (the
// pane 370 at first, at least 270, the canvas at least 260), stacked below (the pane at 48 %
// of the height at first, at least 165; the canvas at least 155). The adaptive split layout
// with these options, as the view binds it.
//
//     FlowSplitLayout { id: split; width: work.width; height: work.height }
//     split.stacked; split.secondarySize; split.dragSecondary(300)

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "adaptive_split_layout.hpp"

namespace brelk::desktop {

class FlowSplitLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool stacked READ stacked NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double splitterSize READ splitterSize NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double secondarySize READ secondarySize NOTIFY layoutChanged FINAL)

  public:
    static AdaptiveSplitOptions Options() {
        return {.StackBelowWidth = 760,
                .SplitterSize = 5,
                .DefaultSideWidth = 370,
                .MinSideWidth = 270,
                .MinPrimaryWidth = 260,
                .DefaultBottomShare = 0.48,
                .MinBottomHeight = 165,
                .MinPrimaryHeight = 155};
    }

    explicit FlowSplitLayout(QObject* parent = nullptr) : QObject(parent), layout_(Options()) {
        connect(&layout_, &AdaptiveSplitLayout::layoutChanged, this,
                &FlowSplitLayout::layoutChanged);
    }

    double width() const { return layout_.width(); }
    void setWidth(double value) { layout_.setWidth(value); }
    double height() const { return layout_.height(); }
    void setHeight(double value) { layout_.setHeight(value); }
    void setSize(double width, double height) { layout_.setSize(width, height); }
    bool stacked() const { return layout_.stacked(); }
    double splitterSize() const { return layout_.splitterSize(); }
    double secondarySize() const { return layout_.secondarySize(); }
    Q_INVOKABLE void dragSecondary(double size) { layout_.dragSecondary(size); }

  signals:
    void layoutChanged();

  private:
    AdaptiveSplitLayout layout_;
};

}  // namespace brelk::desktop
