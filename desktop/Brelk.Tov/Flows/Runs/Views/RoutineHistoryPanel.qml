import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Navigation
import Brelk.FlowRunViews

// The history tab of one routine: a header with the routine's title over its flow path, Edit
// flow and Refresh; below it the routine's run history, scrolling vertically.
Rectangle {
    id: panel

    required property RoutineHistoryTabViewModel model

    color: BrelkPalette.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TBorder {
            objectName: "header"
            Layout.fillWidth: true
            background: BrelkPalette.surface
            borderColor: BrelkPalette.border
            borderBottom: 1
            paddingLeft: 14; paddingRight: 14; paddingTop: 8; paddingBottom: 8
            implicitHeight: header.implicitHeight + paddingTop + paddingBottom + borderBottom

            RowLayout {
                id: header
                width: parent.width
                spacing: 8
                Column {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 0
                    TText {
                        objectName: "routineTitle"
                        width: parent.width
                        classes: ["heading"]
                        text: panel.model.routineTitle
                        elide: Text.ElideRight
                    }
                    TText {
                        objectName: "routinePath"
                        width: parent.width
                        classes: ["muted"]
                        text: panel.model.relativePath
                        font: Fonts.interfaceFont(11)
                        elide: Text.ElideRight
                    }
                }
                RunCommandButton {
                    objectName: "editFlow"
                    Layout.alignment: Qt.AlignVCenter
                    text: Tov.text("RoutineEditFlow")
                    command: panel.model.editFlowCommand
                }
                RunCommandButton {
                    objectName: "refresh"
                    Layout.alignment: Qt.AlignVCenter
                    classes: ["quiet"]
                    text: Tov.text("Refresh")
                    command: panel.model.refreshCommand
                }
            }
        }

        Flickable {
            id: body
            objectName: "body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: history.implicitHeight + 28
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            FlowRunHistoryPanel {
                id: history
                x: 16
                y: 14
                width: body.width - 32
                model: panel.model.history
            }
        }
    }
}
