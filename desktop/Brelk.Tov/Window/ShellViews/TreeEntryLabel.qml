import QtQuick
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Rail

// What a row of the project tree shows: the folder or file icon, the name, and the Git mark (the
// status code of a file, green for an untracked one; the dot of a folder with changes).
RowLayout {
    id: label

    required property ProjectFileNodeViewModel node

    spacing: 7

    Item {
        Layout.preferredWidth: 16
        Layout.preferredHeight: 14
        Layout.alignment: Qt.AlignVCenter
        TPathIcon {
            anchors.centerIn: parent
            width: 15
            height: 13
            iconKey: "FolderIcon"
            foreground: BrelkPalette.link
            visible: label.node.isDirectory
        }
        TPathIcon {
            anchors.centerIn: parent
            width: 12
            height: 14
            iconKey: "FileIcon"
            foreground: BrelkPalette.mutedText
            visible: label.node.showAsFile
        }
    }
    TText {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: label.node.name
        font: Fonts.interfaceFont(13)
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    Item {
        Layout.alignment: Qt.AlignVCenter
        implicitWidth: Math.max(status.visible ? status.implicitWidth : 0, dot.visible ? 6 : 0)
        implicitHeight: status.implicitHeight
        TText {
            id: status
            objectName: "GitStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: label.node.gitStatusCode
            visible: label.node.hasGitStatus
            classes: label.node.isGitUntracked ? ["running"] : ["asking"]
            font: Fonts.monoFont(11, 600)
            Accessible.ignored: true
        }
        TPathIcon {
            id: dot
            objectName: "GitDot"
            anchors.centerIn: parent
            width: 6
            height: 6
            iconKey: "DotIcon"
            classes: ["asking"]
            visible: label.node.showDirectoryGitDot
        }
    }
}
