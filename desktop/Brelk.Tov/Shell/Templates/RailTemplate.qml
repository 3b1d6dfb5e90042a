import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Rail
import Brelk.ShellTemplates

// One entry of the left rail, stretched to the rail's width: a session, a subagent, a flow or an
// entry waiting for the user. A session shows its title with its status mark at the end; a
// subagent's title leads with a muted "sub::" or "hook::"; a flow shows the graph icon, its name
// and, unless it lies in the flows folder, its folder; a waiting entry shows the diamond of a
// question or the mark of a finished or failed round, then its accessible name. A click opens the
// entry in its tab through the rail's openItem.
Button {
    id: entry

    required property railItem railEntry
    // Whose openItem a click invokes; nothing happens without one.
    property RailViewModel rail: null

    readonly property bool asking: entry.railEntry.hasIndicator && entry.railEntry.indicator.isQuestion
    readonly property bool running: entry.railEntry.hasIndicator && entry.railEntry.indicator.isRunning
    readonly property bool failed: entry.railEntry.hasIndicator && entry.railEntry.indicator.isError
    readonly property var statusClasses: {
        const c = ["sessionStatus"];
        if (entry.asking) c.push("asking");
        if (entry.running) c.push("running");
        if (entry.failed) c.push("error");
        return c;
    }
    readonly property var resultClasses: entry.failed ? ["attentionResult", "running", "error"]
                                                      : ["attentionResult", "running"]

    classes: entry.railEntry.isActive ? ["rail", "railItem", "active"] : ["rail", "railItem"]
    Layout.fillWidth: true
    Accessible.role: Accessible.Button
    Accessible.name: entry.railEntry.accessibleName
    ToolTip.text: entry.railEntry.tip
    ToolTip.visible: entry.hovered && entry.railEntry.tip !== ""
    ToolTip.delay: 600

    onClicked: {
        if (entry.rail && entry.rail.openItem) entry.rail.openItem.execute(entry.railEntry)
    }

    // The face of the style's buttons with the bar on the left of a rail item: transparent, in the
    // link colour while active, in the field border colour under the pointer.
    background: Item {
        implicitHeight: entry.look.values.minHeight ?? 0
        ButtonFace {
            anchors.fill: parent
            look: entry.look
            partLook: entry.partLook
        }
        Rectangle {
            objectName: "ActiveBar"
            width: entry.look.values.borderLeft ?? 0
            height: parent.height
            color: entry.partLook.values.borderBrush ?? entry.look.values.borderBrush ?? "transparent"
        }
    }

    contentItem: RowLayout {
        id: row
        spacing: 0
        // Room for the contents: the button's, less its left bar.
        implicitHeight: Math.max(title.implicitHeight, 16)

        TPathIcon {
            objectName: "FlowIcon"
            iconKey: "GraphIcon"
            visible: entry.railEntry.isFlow
            foreground: entry.contentColor
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Layout.rightMargin: 8
            Layout.alignment: Qt.AlignVCenter
        }

        Item {
            objectName: "AttentionMark"
            visible: entry.railEntry.isWaiting
            Layout.preferredWidth: 16
            Layout.preferredHeight: 14
            Layout.rightMargin: 8
            Layout.alignment: Qt.AlignVCenter

            TPathIcon {
                objectName: "AskingMark"
                anchors.centerIn: parent
                width: 14
                height: 14
                iconKey: "DiamondIcon"
                classes: ["asking"]
                visible: entry.asking
            }
            TPathIcon {
                objectName: "ResultMark"
                anchors.centerIn: parent
                width: 13
                height: 13
                classes: entry.resultClasses
                visible: !entry.asking
            }
        }

        Item {
            id: title
            objectName: "Title"
            visible: !entry.railEntry.isWaiting
            clip: true
            implicitHeight: titleText.implicitHeight
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignVCenter

            Row {
                height: parent.height
                TrimmedRun {
                    id: lead
                    objectName: "TitleLead"
                    height: parent.height
                    room: title.width
                    source: entry.railEntry.titleLead
                    font: entry.font
                    color: BrelkPalette.mutedText
                }
                TrimmedRun {
                    id: titleText
                    objectName: "TitleText"
                    height: parent.height
                    room: title.width - lead.width
                    source: entry.railEntry.titleText
                    font: entry.font
                    color: entry.contentColor
                }
                TrimmedRun {
                    id: suffix
                    objectName: "WorktreeSuffix"
                    height: parent.height
                    room: titleText.room - titleText.width
                    source: entry.railEntry.worktreeSuffix
                    font: Fonts.interfaceFont(11)
                    color: BrelkPalette.link
                }
                TrimmedRun {
                    objectName: "Folder"
                    height: parent.height
                    room: suffix.room - suffix.width
                    source: "  " + entry.railEntry.folder
                    font: entry.font
                    color: BrelkPalette.mutedText
                }
            }
        }

        Text {
            objectName: "WaitingText"
            visible: entry.railEntry.isWaiting
            text: entry.railEntry.accessibleName
            textFormat: Text.PlainText
            font: entry.font
            color: entry.contentColor
            elide: Text.ElideRight
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }

        TPathIcon {
            objectName: "StatusMark"
            visible: entry.railEntry.showStatusIcon
            classes: entry.statusClasses
            Layout.preferredWidth: 10
            Layout.preferredHeight: 10
            Layout.leftMargin: 5
            Layout.alignment: Qt.AlignVCenter
        }
    }

    // The text colour of the face: the pointer-over look's, else the button's.
    readonly property color contentColor: entry.partLook.values.foreground ?? entry.look.values.foreground ?? BrelkPalette.text
}
