#pragma once

// The width of an item that may go away at any moment, for placing something beside it: a tool
// tip centred over the control it belongs to. It reads the width in C++, so an owner that is
// being torn down (a tab closed, the window closing at exit) reads as no owner instead of failing
// the binding that uses it:
//
//     ItemWidth { id: owner; item: control.parent }
//     x: owner.present ? (owner.width - control.implicitWidth) / 2 : 0

#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace brelk::desktop::theme {

class ItemWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged FINAL)
    Q_PROPERTY(bool present READ present NOTIFY itemChanged FINAL)
    Q_PROPERTY(double width READ width NOTIFY widthChanged FINAL)

  public:
    explicit ItemWidth(QObject* parent = nullptr) : QObject(parent) {}

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item);
    bool present() const { return !item_.isNull(); }
    // The item's width; 0 without one.
    double width() const { return width_; }

  signals:
    void itemChanged();
    void widthChanged();

  private:
    void Read();

    QPointer<QQuickItem> item_;
    QMetaObject::Connection resized_;
    QMetaObject::Connection gone_;
    double width_ = 0;
};

}  // namespace brelk::desktop::theme
