#pragma once

// How the usage panel reflows with the width of its body: columns of the key-figure grid
// and of the chart grid, and whether the compact layout (legends under their titles) applies.
//
//     UsagePanelLayout.kpiColumns(body.width)   // 5, 3, 2 or 1
//     UsagePanelLayout.tableColumnWidth(0)      // 70, the turns column

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace brelk::desktop {

class UsagePanelLayout final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    using QObject::QObject;

    // 5 from 880, 3 from 540, 2 from 340, else 1.
    static int KpiColumns(double width);
    // 2 from 820, else 1.
    static int ChartColumns(double width);
    // Narrower than 520 but laid out (a width of 0 is not yet).
    static bool Compact(double width);
    // The width of a column of the models table after the model's own: turns, cache hits,
    // cached, uncached, output, total, latency and cost; 0 past the last.
    static int TableColumnWidth(int column);

    Q_INVOKABLE int kpiColumns(double width) const { return KpiColumns(width); }
    Q_INVOKABLE int chartColumns(double width) const { return ChartColumns(width); }
    Q_INVOKABLE bool compact(double width) const { return Compact(width); }
    Q_INVOKABLE int tableColumnWidth(int column) const { return TableColumnWidth(column); }
};

}  // namespace brelk::desktop
