#pragma once

// One port of a node on the canvas, the end of connections: its node, name, value kind and
// side are fixed; whether a shown connection ends here and where the view draws it change.

#include <QObject>
#include <QPointF>
#include <QString>

#include "brelk/core/port_kind.hpp"

namespace brelk::desktop {

class FlowNodeViewModel;

class FlowConnectorViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* owner READ ownerObject CONSTANT FINAL)
    Q_PROPERTY(QString title READ Title CONSTANT FINAL)
    Q_PROPERTY(QString kind READ kindName CONSTANT FINAL)
    Q_PROPERTY(bool isInput READ IsInput CONSTANT FINAL)
    Q_PROPERTY(
        bool isConnected READ IsConnected WRITE SetIsConnected NOTIFY isConnectedChanged FINAL)
    Q_PROPERTY(QPointF anchor READ Anchor WRITE SetAnchor NOTIFY anchorChanged FINAL)

  public:
    FlowConnectorViewModel(FlowNodeViewModel* owner, QString title, core::PortKind kind,
                           bool isInput);

    FlowNodeViewModel* Owner() const { return owner_; }
    const QString& Title() const { return title_; }
    core::PortKind Kind() const { return kind_; }
    bool IsInput() const { return is_input_; }
    bool IsConnected() const { return is_connected_; }
    void SetIsConnected(bool value);
    QPointF Anchor() const { return anchor_; }
    void SetAnchor(QPointF value);

  signals:
    void isConnectedChanged();
    void anchorChanged();

  private:
    QObject* ownerObject() const;
    QString kindName() const;

    FlowNodeViewModel* owner_;
    QString title_;
    core::PortKind kind_;
    bool is_input_;
    bool is_connected_ = false;
    QPointF anchor_;
};

}  // namespace brelk::desktop
