#pragma once

// What the Git panel's markup sees of the Git tab: the tab's view model as a type, and the
// width classes of its workspace pane.

#include <QObject>
#include <QtQml/qqml.h>

#include "git_panel_layout.hpp"
#include "git_tab_view_model.hpp"

namespace brelk::desktop {

struct GitTabViewModelForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::GitTabViewModel)
    QML_NAMED_ELEMENT(GitTabViewModel)
    QML_UNCREATABLE("The Git tab makes its view model.")
};

// The classes the panel carries for the width of its workspace pane.
class GitWorkspaceClasses : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double workspaceWidth READ workspaceWidth WRITE setWorkspaceWidth NOTIFY classesChanged FINAL)
    Q_PROPERTY(bool compactWorkspace READ compactWorkspace NOTIFY classesChanged FINAL)
    Q_PROPERTY(bool narrowWorkspace READ narrowWorkspace NOTIFY classesChanged FINAL)

  public:
    using QObject::QObject;

    double workspaceWidth() const noexcept { return width_; }
    void setWorkspaceWidth(double width) {
        if (width == width_) return;
        width_ = width;
        emit classesChanged();
    }
    bool compactWorkspace() const { return WorkspaceWidthClassesFor(width_).Compact; }
    bool narrowWorkspace() const { return WorkspaceWidthClassesFor(width_).Narrow; }

  signals:
    void classesChanged();

  private:
    double width_ = 0;
};

}  // namespace brelk::desktop
