import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.ToolButton {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "Button"; classes: control.classes }
    readonly property ControlLook partLook: ControlLook { control: control; kind: "Button"; classes: control.classes; part: "PART_ContentPresenter" }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitBackgroundHeight + control.topInset + control.bottomInset,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)
    leftPadding: control.look.values.paddingLeft ?? 0
    topPadding: control.look.values.paddingTop ?? 0
    rightPadding: control.look.values.paddingRight ?? 0
    bottomPadding: control.look.values.paddingBottom ?? 0
    font: Fonts.interfaceFont(control.look.values.fontSize ?? 14, control.look.values.fontWeight ?? 400)

    Accessible.name: control.text
    Accessible.onPressAction: control.action ? control.action.trigger() : control.clicked()

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.partLook.values.foreground ?? control.look.values.foreground ?? BrelkPalette.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: ButtonFace {
        look: control.look
        partLook: control.partLook
    }
}
