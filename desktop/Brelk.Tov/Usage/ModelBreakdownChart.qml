import QtQuick
import Brelk.Usage

// The chart as assistive technology sees it: a graphic named by its heading.
ModelBreakdownChartItem {
    id: chart
    Accessible.role: Accessible.Graphic
    Accessible.name: chart.heading
    Accessible.description: chart.summary
}
