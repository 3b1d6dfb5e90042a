import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Brelk.Theme

T.Button {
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

    // A button given an icon (the up button of Qt Quick's own file and folder pickers) shows it
    // in its middle, in the text colour; the program's own buttons carry text only.
    IconImage {
        anchors.centerIn: parent
        source: control.icon.source
        sourceSize.width: control.icon.width
        sourceSize.height: control.icon.height
        color: control.partLook.style.foreground
    }

    background: ButtonFace {
        look: control.look
        partLook: control.partLook
    }
}
