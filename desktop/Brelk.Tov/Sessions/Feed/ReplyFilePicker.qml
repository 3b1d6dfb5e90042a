pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation

// "Choose a file": the project files a name in a reply matches. `chosen` carries the index of
// the file once: -1 when the window closes without a choice (also Escape).
Window {
    id: picker

    property var files: []
    property bool answered: false

    signal chosen(int index)

    function answer(index: int) {
        if (picker.answered)
            return;
        picker.answered = true;
        picker.chosen(index);
        picker.close();
    }

    objectName: "ReplyFilePicker"
    title: Tov.text("ChooseAFile")
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: BrelkPalette.background

    TWindowFrame {}
    width: 560
    height: 340

    onClosing: picker.answer(-1)

    Item {
        anchors.fill: parent
        anchors.margins: 12
        focus: true
        Keys.onEscapePressed: picker.answer(-1)

        ListView {
            id: list

            objectName: "Files"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: choose.top
            anchors.bottomMargin: 8
            clip: true
            currentIndex: -1
            model: picker.files
            Accessible.role: Accessible.List
            Accessible.name: Tov.text("ChooseAFile")

            delegate: T.ItemDelegate {
                id: entry

                required property string modelData
                required property int index

                width: ListView.view.width
                leftPadding: 8
                rightPadding: 8
                topPadding: 5
                bottomPadding: 5
                hoverEnabled: true
                Accessible.role: Accessible.ListItem
                Accessible.name: entry.modelData
                Accessible.onPressAction: list.currentIndex = entry.index
                onClicked: list.currentIndex = entry.index

                contentItem: Text {
                    text: entry.modelData
                    textFormat: Text.PlainText
                    font: Fonts.monoFont(12, 400)
                    color: BrelkPalette.text
                    elide: Text.ElideMiddle
                }
                background: Rectangle {
                    radius: 4
                    color: entry.ListView.isCurrentItem ? BrelkPalette.surfaceRaised
                         : entry.hovered ? BrelkPalette.surface : "transparent"
                }
            }
        }

        Styled.Button {
            id: choose

            objectName: "Choose"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            classes: ["primary"]
            text: Tov.text("Choose")
            enabled: list.currentIndex >= 0
            onClicked: picker.answer(list.currentIndex)
        }
    }
}
