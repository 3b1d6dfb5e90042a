#pragma once

// The look the style sheet gives a control (or, with `part`, a named part of its template) from
// its kind, classes and pseudo-states. The states follow the control's own: "pointerover"
// (hovered), "pressed" (down or pressed), "disabled", "focus-visible" (visual focus), "focus"
// (active focus), "checked" or "unchecked" (a checkable control), "open" (its popup shows), then
// `extraStates`. A part's `style` is the part's look laid over the control's own, as a template
// part shows the control's values unless a style of the part sets its own.
//
//     ControlLook { control: button; kind: "Button"; classes: ["primary"]; part:
//     "PART_ContentPresenter" }
//         // style.background: the accent under the pointer, the button's own fill otherwise

#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "style_look.hpp"

namespace brelk::desktop::theme {

// Connections that end with their owner.
class ConnectionSet {
  public:
    ConnectionSet() = default;
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;
    ~ConnectionSet() { clear(); }
    void add(QMetaObject::Connection connection) { connections_.push_back(std::move(connection)); }
    void clear();

  private:
    std::vector<QMetaObject::Connection> connections_;
};

class ControlLook : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject* control READ control WRITE setControl NOTIFY controlChanged FINAL)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged FINAL)
    Q_PROPERTY(QStringList classes READ classes WRITE setClasses NOTIFY classesChanged FINAL)
    Q_PROPERTY(QString part READ part WRITE setPart NOTIFY partChanged FINAL)
    Q_PROPERTY(QStringList extraStates READ extraStates WRITE setExtraStates NOTIFY
                   extraStatesChanged FINAL)
    Q_PROPERTY(QStringList pseudo READ pseudo NOTIFY pseudoChanged FINAL)
    // The resolved look as the style sheet's map of the keys that are set, untyped for views
    // that test a key for being set (`values.background ?? ...`); `style` is the typed look.
    Q_PROPERTY(QVariant values READ values_variant NOTIFY lookChanged FINAL)
    Q_PROPERTY(brelk::desktop::theme::StyleLook style READ style NOTIFY lookChanged FINAL)

  public:
    explicit ControlLook(QObject* parent = nullptr);

    QObject* control() const { return control_; }
    void setControl(QObject* control);
    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QStringList classes() const { return classes_; }
    void setClasses(const QStringList& classes);
    QString part() const { return part_; }
    void setPart(const QString& part);
    QStringList extraStates() const { return extra_states_; }
    void setExtraStates(const QStringList& states);
    QStringList pseudo() const { return pseudo_; }
    QVariantMap values() const { return values_; }
    QVariant values_variant() const { return values_; }
    StyleLook style() const { return style_; }

    // Made by QML, the look resolves once its properties are all set.
    void classBegin() override { complete_ = false; }
    void componentComplete() override;

  signals:
    void controlChanged();
    void kindChanged();
    void classesChanged();
    void partChanged();
    void extraStatesChanged();
    void pseudoChanged();
    void lookChanged();

  private slots:
    void refresh();

  private:
    QStringList read_states() const;
    void watch(QObject* object, const char* property);
    void watch_control();

    QPointer<QObject> control_;
    QPointer<QObject> popup_;
    QString kind_;
    QStringList classes_;
    QString part_;
    QStringList extra_states_;
    QStringList pseudo_;
    QVariantMap values_;
    QVariantMap merged_;
    StyleLook style_;
    ConnectionSet watches_;
    bool complete_ = true;
};

}  // namespace brelk::desktop::theme
