import QtQuick
import Brelk.Usage

// The chart as assistive technology sees it: a graphic named by its heading.
CacheHitTimelineChartItem {
    id: chart
    Accessible.role: Accessible.Graphic
    Accessible.name: chart.heading
    Accessible.description: chart.summary
}
