import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.TabButton {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "Button"; classes: control.classes }
    readonly property ControlLook partLook: ControlLook { control: control; kind: "Button"; classes: control.classes; part: "PART_ContentPresenter" }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitBackgroundHeight + control.topInset + control.bottomInset,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)
    leftPadding: control.look.style.paddingLeft
    topPadding: control.look.style.paddingTop
    rightPadding: control.look.style.paddingRight
    bottomPadding: control.look.style.paddingBottom
    font: Fonts.interfaceFont(control.look.style.fontSize, control.look.style.fontWeight)

    Accessible.name: control.text
    // The one place an accessible Press acts: views add no handler of their own.
    Accessible.onPressAction: {
        if (!control.enabled) return
        if (control.action) control.action.trigger()
        else control.clicked()
    }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.partLook.style.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: ButtonFace {
        look: control.look
        partLook: control.partLook
    }
}
