import QtQuick
import Brelk.Usage

// The chart as assistive technology sees it: a graphic named by its heading.
CacheHitTimelineChartItem {
    Accessible.role: Accessible.Graphic
    Accessible.name: heading
    Accessible.description: summary
}
