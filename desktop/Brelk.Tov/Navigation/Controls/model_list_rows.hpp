#pragma once

// What one row of a model list shows, read from the row its model gives: a record (a value
// type) or a map with `label` and `header`, or a plain text, which is a choice labelled with it.
//
//     ModelListRows::Of(QVariantMap{{"label", "OpenAI"}, {"header", true}})   // {"OpenAI", true}
//     ModelRows.label(row.modelData)                                          // in the list's rows

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariant>

namespace brelk::desktop {

struct ModelListRow {
    QString Label;
    // A provider's name above its models, not a choice.
    bool Header = false;

    friend bool operator==(const ModelListRow&, const ModelListRow&) = default;
};

class ModelListRows : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ModelRows)
    QML_SINGLETON

  public:
    explicit ModelListRows(QObject* parent = nullptr) : QObject(parent) {}

    static ModelListRow Of(const QVariant& row);

    Q_INVOKABLE QString label(const QVariant& row) const { return Of(row).Label; }
    Q_INVOKABLE bool isHeader(const QVariant& row) const { return Of(row).Header; }
};

}  // namespace brelk::desktop
