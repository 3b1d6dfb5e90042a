/*
 * Holds a port's fixed identity and its two changing values, each announced only on a real change;
 * the owning node is also the QObject parent, so it deletes the connector.
 */
#include "flow_connector_view_model.hpp"

#include "flow_node_view_model.hpp"

namespace brelk::desktop {

FlowConnectorViewModel::FlowConnectorViewModel(FlowNodeViewModel* owner, QString title,
                                               core::PortKind kind, bool isInput)
    : QObject(owner), owner_(owner), title_(std::move(title)), kind_(kind), is_input_(isInput) {}

void FlowConnectorViewModel::SetIsConnected(bool value) {
    if (is_connected_ == value) return;
    is_connected_ = value;
    emit isConnectedChanged();
}

void FlowConnectorViewModel::SetAnchor(QPointF value) {
    // QPointF compares with a small tolerance, so negligible moves raise no signal.
    if (anchor_ == value) return;
    anchor_ = value;
    emit anchorChanged();
}

QObject* FlowConnectorViewModel::ownerObject() const { return owner_; }

QString FlowConnectorViewModel::kindName() const {
    const auto name = core::ToString(kind_);
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

}  // namespace brelk::desktop
