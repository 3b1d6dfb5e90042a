import QtQuick
import Brelk.Usage

// The three usage charts side by side: with data, with data and a hovered tooltip, and empty.
Window {
    width: 1290
    height: 760
    visible: true
    color: "#080A10"

    component Heading: Text {
        color: "#E6E9F2"
        font.family: "Inter"
        font.pixelSize: 16
        font.weight: 600
        height: 28
    }

    Row {
        x: 10
        y: 10
        spacing: 20
        Repeater {
            model: ["data", "hovered", "empty"]
            Column {
                required property string modelData
                width: 410
                spacing: 4
                Heading { text: "Tokens over time (" + modelData + ")" }
                TokenTimelineChart { objectName: "tokens-" + modelData; width: 410; height: 210 }
                Heading { text: "Cache hit rate over time" }
                CacheHitTimelineChart { objectName: "cache-" + modelData; width: 410; height: 210 }
                Heading { text: "Usage by model" }
                ModelBreakdownChart { objectName: "models-" + modelData; width: 410 }
            }
        }
    }
}
