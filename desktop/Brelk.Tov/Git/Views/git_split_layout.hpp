#pragma once

// The Git panel's split between the workspace and the agent pane, as the view binds it: the
// shared adaptive split with the panel's options (the pane beside the workspace from 760 wide,
// below it under that).
//
//     GitSplitLayout { width: layout.width; height: layout.height; secondaryVisible: open }
//     split.stacked; split.secondarySize; split.dragSecondary(300)

#include <QtQml/qqmlregistration.h>

#include <QObject>

#include "adaptive_split_layout.hpp"
#include "git_panel_layout.hpp"

namespace brelk::desktop {

class GitSplitLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY layoutChanged FINAL)
    Q_PROPERTY(bool secondaryVisible READ secondaryVisible WRITE setSecondaryVisible NOTIFY
                   layoutChanged FINAL)
    Q_PROPERTY(bool stacked READ stacked NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double splitterSize READ splitterSize NOTIFY layoutChanged FINAL)
    Q_PROPERTY(double secondarySize READ secondarySize NOTIFY layoutChanged FINAL)

  public:
    explicit GitSplitLayout(QObject* parent = nullptr)
        : QObject(parent), layout_(GitPanelSplitOptions()) {
        connect(&layout_, &AdaptiveSplitLayout::layoutChanged, this,
                &GitSplitLayout::layoutChanged);
    }

    double width() const { return layout_.width(); }
    void setWidth(double value) { layout_.setWidth(value); }
    double height() const { return layout_.height(); }
    void setHeight(double value) { layout_.setHeight(value); }
    void setSize(double width, double height) { layout_.setSize(width, height); }
    bool secondaryVisible() const { return layout_.secondaryVisible(); }
    void setSecondaryVisible(bool visible) { layout_.setSecondaryVisible(visible); }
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
