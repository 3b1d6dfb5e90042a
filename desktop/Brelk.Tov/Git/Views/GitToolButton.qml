import QtQuick
import Brelk as Styled
import Brelk.Theme
import Brelk.GitViews

// A tool button of the Git panel: padding 9 × 3, at least 27 high, text of size 12, an optional
// icon before the text. It runs its command (with `parameter`) and is enabled as the command
// allows, unless `allowed` says no. `active` shows it pressed, `warn` in the question colour.
Styled.Button {
    id: b

    property QtObject command: null
    property var parameter: undefined
    property bool allowed: true
    property bool active: false
    property bool warn: false
    property bool primary: false
    property string iconKey: ""
    readonly property GitCommand uiCommand: b.command as GitCommand
    readonly property color labelColor: b.warn ? BrelkPalette.question
                                      : b.partLook.style.foreground

    classes: b.primary ? ["primary"] : []
    leftPadding: 9
    rightPadding: 9
    topPadding: 3
    bottomPadding: 3
    implicitHeight: Math.max(27, implicitContentHeight + topPadding + bottomPadding)
    font: Fonts.interfaceFont(12, b.warn || b.primary ? 600 : 400)
    enabled: b.allowed && (b.uiCommand ? b.uiCommand.canExecute : true)
    onClicked: if (b.uiCommand) b.uiCommand.execute(b.parameter)

    contentItem: Row {
        spacing: 5
        TPathIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: b.iconKey !== ""
            width: 13
            height: 13
            iconKey: b.iconKey
            foreground: b.labelColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: b.text
            textFormat: Text.PlainText
            font: b.font
            color: b.labelColor
            opacity: b.enabled ? 1 : 0.5
        }
    }

    background: Rectangle {
        implicitHeight: 27
        radius: b.look.style.cornerRadius
        border.width: 1
        color: b.warn ? "#2E2614"
             : b.active ? BrelkPalette.active
             : b.partLook.style.background
        border.color: b.warn ? BrelkPalette.question
                    : b.active ? BrelkPalette.link
                    : b.partLook.style.borderBrush
    }
}
