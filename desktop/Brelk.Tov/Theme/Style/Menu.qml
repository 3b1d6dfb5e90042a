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
    leftPadding: control.look.style.paddingLeft
    topPadding: control.look.style.paddingTop
    rightPadding: control.look.style.paddingRight
    bottomPadding: control.look.style.paddingBottom
    font: Fonts.interfaceFont(control.look.style.fontSize)

    delegate: MenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window !== null && contentHeight + control.topPadding + control.bottomPadding > Window.height
        clip: true
        currentIndex: control.currentIndex
    }

    background: Rectangle {
        implicitWidth: 180
        color: control.look.style.background
        border.color: control.look.style.borderBrush
        border.width: control.look.style.borderTop
        radius: control.look.style.cornerRadius
    }
}
