import QtQuick
import QtQuick.Templates as T
import Brelk.Theme

// Every window: the palette's background, and Inter at 14 in the text colour as the default
// text of everything inside.
T.ApplicationWindow {
    id: window

    readonly property ControlLook look: ControlLook { kind: "Window" }

    color: window.look.style.background
    font: Fonts.interfaceFont(window.look.style.fontSize)
}
