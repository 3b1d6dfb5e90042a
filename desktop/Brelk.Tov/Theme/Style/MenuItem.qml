import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

T.MenuItem {
    id: control

    property var classes: []
    readonly property ControlLook look: ControlLook { control: control; kind: "MenuItem"; classes: control.classes }

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.look.style.minHeight,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)
    leftPadding: control.look.style.paddingLeft
    topPadding: control.look.style.paddingTop
    rightPadding: control.look.style.paddingRight
    bottomPadding: control.look.style.paddingBottom
    font: Fonts.interfaceFont(control.look.style.hasFontSize ? control.look.style.fontSize
                                                              : control.menu ? control.menu.font.pixelSize : 13)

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
        color: !control.enabled ? BrelkPalette.brush("MenuFlyoutItemForegroundDisabled")
             : control.down ? BrelkPalette.brush("MenuFlyoutItemForegroundPressed")
             : control.highlighted || control.hovered ? BrelkPalette.brush("MenuFlyoutItemForegroundPointerOver")
             : (control.look.style.foreground)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 160
        radius: control.look.style.cornerRadius
        color: control.down ? BrelkPalette.brush("MenuFlyoutItemBackgroundPressed")
             : control.highlighted || control.hovered ? BrelkPalette.brush("MenuFlyoutItemBackgroundPointerOver")
             : "transparent"
    }
}
