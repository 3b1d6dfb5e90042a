#pragma once

// What the navigation controls ask of C++ from QML:
//
//     Tov.text("Close")                      // an interface text, looked up once where it is used
//     Clipboard.copy(button, text)           // from the item's window; nothing when empty
//     TabDragRules.isDrag(pressX, x)         // five units sideways make a drag
//     TabDragRules.dropEdge(dragged, target) // "left", "right" or ""
//     ToastRule.shown(message)               // what a toast shows of a message
//
// AdaptiveSplitLayout { width: grid.width; height: grid.height; secondaryVisible: ... } with the
// default options, for views that lay out their panes in markup.
//
// Tov.text of a key that has no text throws "Missing TOV string: <key>" into the view, so a
// view naming such a key fails to build.

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

#include "adaptive_split_layout.hpp"
#include "navigation_command.hpp"
#include "tab_view_model.hpp"

class QQuickItem;

namespace brelk::desktop {

class TovTextLookup : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Tov)
    QML_SINGLETON

  public:
    explicit TovTextLookup(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString text(const QString& key) const;
};

class ClipboardActions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Clipboard)
    QML_SINGLETON

  public:
    explicit ClipboardActions(QObject* parent = nullptr) : QObject(parent) {}
    // True when the text was put on the clipboard.
    Q_INVOKABLE bool copy(QQuickItem* owner, const QString& text) const;
};

class TabDragRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit TabDragRules(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE bool isDrag(double pressX, double x) const;
    Q_INVOKABLE QString dropEdge(int draggedIndex, int targetIndex) const;
};

class ToastRule : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit ToastRule(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE QString shown(const QString& message) const;
};

// A tab as the tab strip's controls read it (title, tip, accessible name).
struct TabViewModelForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::TabViewModel)
    QML_NAMED_ELEMENT(TabViewModel)
    QML_UNCREATABLE("The shell makes its tabs.")
};

// A view model's command, as the views run it (a toast's dismiss button, a view's buttons).
struct UiCommandForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::UiCommand)
    QML_NAMED_ELEMENT(UiCommand)
    QML_UNCREATABLE("View models make their commands.")
};

struct AdaptiveSplitLayoutForeign {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::AdaptiveSplitLayout)
    QML_NAMED_ELEMENT(AdaptiveSplitLayout)
};

}  // namespace brelk::desktop
