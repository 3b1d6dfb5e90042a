import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.Menu {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "Menu"; classes: control.classes }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.contentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitBackgroundHeight + control.topInset + control.bottomInset,
                             control.contentHeight + control.topPadding + control.bottomPadding)
    leftPadding: control.look.values.paddingLeft ?? 0
    topPadding: control.look.values.paddingTop ?? 0
    rightPadding: control.look.values.paddingRight ?? 0
    bottomPadding: control.look.values.paddingBottom ?? 0
    font: Fonts.interfaceFont(control.look.values.fontSize ?? 13)

    delegate: MenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
    }

    background: Rectangle {
        implicitWidth: 180
        color: control.look.values.background ?? BrelkPalette.surfaceRaised
        border.color: control.look.values.borderBrush ?? BrelkPalette.border
        border.width: control.look.values.borderTop ?? 1
        radius: control.look.values.cornerRadius ?? 0
    }
}
