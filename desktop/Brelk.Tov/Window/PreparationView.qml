import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Brelk.Theme
import Brelk.Tov

// The preparation screen: the animated mark, the title, the status line and, after a failure,
// the retry button.
Item {
    id: view

    required property PreparationViewModel model

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(620, view.width - 32)
        spacing: 0

        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 250
            Layout.preferredHeight: Math.min(280, 250 * mark.implicitHeight / mark.implicitWidth)

            LoadingMark {
                id: mark
                readonly property double scale_: Math.min(parent.width / 200, parent.height / 242)
                anchors.centerIn: parent
                width: 200 * mark.scale_
                height: 242 * mark.scale_
                visible: !view.model.failed
                classes: view.model.motionAllowed ? ["motion"] : []
            }
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: "Brelk TOV"

            TText {
                text: "Brelk "
                font: Fonts.interfaceFont(32, 600)
                Accessible.ignored: true
            }
            TText {
                text: "TOV"
                color: "#98A6BD"
                font: Fonts.interfaceFont(32, 300)
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            TText {
                Layout.fillWidth: true
                classes: ["muted"]
                text: view.model.status
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: "Status"
                Accessible.description: text
            }

            Button {
                Layout.alignment: Qt.AlignHCenter
                text: view.model.retryText
                visible: view.model.failed
                Accessible.name: text
                onClicked: view.model.retry()
            }
        }
    }
}
