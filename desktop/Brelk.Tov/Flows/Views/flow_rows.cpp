#include "flow_rows.hpp"

#include "brelk/tov_contracts/automation_records.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::desktop {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QVariantMap FlowRows::log(const QVariant& row) const {
    if (row.metaType() != QMetaType::fromType<tov::FlowLogRow>()) return {};
    const auto& r = *static_cast<const tov::FlowLogRow*>(row.constData());
    return {{QStringLiteral("level"), Text(r.level)},
            {QStringLiteral("nodeId"), Text(r.node_id.value_or(std::string()))},
            {QStringLiteral("hasNodeId"), r.node_id.has_value()},
            {QStringLiteral("message"), Text(r.message)}};
}

QVariantMap FlowRows::validation(const QVariant& item) const {
    if (item.metaType() != QMetaType::fromType<tov::FlowValidationItem>()) return {};
    const auto& v = *static_cast<const tov::FlowValidationItem*>(item.constData());
    return {{QStringLiteral("severity"), Text(v.severity)},
            {QStringLiteral("nodeId"), Text(v.node_id.value_or(std::string()))},
            {QStringLiteral("message"), Text(v.message)}};
}

QVariantMap FlowRows::trigger(const QVariant& trigger) const {
    if (trigger.metaType() != QMetaType::fromType<tov::FlowTriggerView>()) return {};
    const auto& t = *static_cast<const tov::FlowTriggerView*>(trigger.constData());
    return {{QStringLiteral("kind"), Text(t.kind)},
            {QStringLiteral("spec"), Text(t.spec)},
            {QStringLiteral("concurrency"), Text(t.concurrency)},
            {QStringLiteral("autoPaused"), t.auto_paused},
            {QStringLiteral("name"), Text(t.name)}};
}

}  // namespace brelk::desktop
