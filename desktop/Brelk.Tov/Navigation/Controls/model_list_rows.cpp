/*
 * Turns a row of unknown shape into a label and a header flag, trying a map first, then a record's
 * properties, then the row's own text.
 */
#include "model_list_rows.hpp"

#include <QJSValue>
#include <QMetaProperty>
#include <QVariantMap>

namespace brelk::desktop {

namespace {

// A member of a record (a value type) by name; invalid when it has none.
QVariant RecordMember(const QVariant& row, const char* name) {
    const QMetaObject* meta = row.metaType().metaObject();
    if (!meta || !(row.metaType().flags() & QMetaType::IsGadget)) return {};
    const int index = meta->indexOfProperty(name);
    if (index < 0) return {};
    return meta->property(index).readOnGadget(row.constData());
}

}  // namespace

ModelListRow ModelListRows::Of(const QVariant& given) {
    // A row from script may arrive wrapped in a QJSValue; unwrapped, a script object becomes a map
    // and takes the branch below.
    const QVariant row = given.metaType() == QMetaType::fromType<QJSValue>()
                             ? given.value<QJSValue>().toVariant()
                             : given;
    if (row.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = row.toMap();
        const auto label = map.find(QStringLiteral("label"));
        return {label != map.end() ? label->toString() : row.toString(),
                map.value(QStringLiteral("header")).toBool()};
    }
    // A record without a `label` property gives an invalid variant and falls through to the plain
    // text.
    if (const QVariant label = RecordMember(row, "label"); label.isValid())
        return {label.toString(), RecordMember(row, "header").toBool()};
    return {row.toString(), false};
}

}  // namespace brelk::desktop
