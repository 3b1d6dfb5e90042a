import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Rail

// What a rail entry shows inside its button: the flow icon or the attention mark, the title runs
// or the waiting entry's name, and the status mark at the right end.
RowLayout {
    id: face

    required property railItem railEntry
    required property font font
    required property color color
    required property list<string> statusClasses
    required property list<string> resultClasses
    required property bool asking

    spacing: 0
    // Room for the contents: the button's, less its left bar.
    implicitHeight: Math.max(title.implicitHeight, 16)

    TPathIcon {
        objectName: "FlowIcon"
        iconKey: "GraphIcon"
        visible: face.railEntry.isFlow
        foreground: face.color
        Layout.preferredWidth: 16
        Layout.preferredHeight: 16
        Layout.rightMargin: 8
    }

    Item {
        objectName: "AttentionMark"
        visible: face.railEntry.isWaiting
        Layout.preferredWidth: 16
        Layout.preferredHeight: 14
        Layout.rightMargin: 8

        TPathIcon {
            objectName: "AskingMark"
            anchors.centerIn: parent
            width: 14
            height: 14
            iconKey: "DiamondIcon"
            classes: ["asking"]
            visible: face.asking
        }
        TPathIcon {
            objectName: "ResultMark"
            anchors.centerIn: parent
            width: 13
            height: 13
            classes: face.resultClasses
            visible: !face.asking
        }
    }

    Item {
        id: title
        objectName: "Title"
        visible: !face.railEntry.isWaiting
        clip: true
        implicitHeight: titleText.implicitHeight
        Layout.fillWidth: true
        Layout.fillHeight: true

        Row {
            height: parent.height
            TrimmedRun {
                id: lead
                objectName: "TitleLead"
                height: parent.height
                room: title.width
                source: face.railEntry.titleLead
                font: face.font
                color: BrelkPalette.mutedText
            }
            TrimmedRun {
                id: titleText
                objectName: "TitleText"
                height: parent.height
                room: title.width - lead.width
                source: face.railEntry.titleText
                font: face.font
                color: face.color
            }
            TrimmedRun {
                id: suffix
                objectName: "WorktreeSuffix"
                height: parent.height
                room: titleText.room - titleText.width
                source: face.railEntry.worktreeSuffix
                font: Fonts.interfaceFont(11)
                color: BrelkPalette.link
            }
            TrimmedRun {
                objectName: "Folder"
                height: parent.height
                room: suffix.room - suffix.width
                source: "  " + face.railEntry.folder
                font: face.font
                color: BrelkPalette.mutedText
            }
        }
    }

    Text {
        objectName: "WaitingText"
        visible: face.railEntry.isWaiting
        text: face.railEntry.accessibleName
        textFormat: Text.PlainText
        font: face.font
        color: face.color
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        Layout.fillWidth: true
    }

    TPathIcon {
        objectName: "StatusMark"
        visible: face.railEntry.showStatusIcon
        classes: face.statusClasses
        Layout.preferredWidth: 10
        Layout.preferredHeight: 10
        Layout.leftMargin: 5
    }
}
