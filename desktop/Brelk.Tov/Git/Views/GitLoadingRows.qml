import QtQuick
import Brelk.Theme
import Brelk.Navigation

// Placeholder rows while something loads: a title bar over a full line and a shorter one, at
// most 660 wide, centred in a wider pane.
Item {
    id: rows

    implicitHeight: block.height + 36
    Accessible.role: Accessible.StaticText
    Accessible.name: Tov.text("LoadingWorkspace")

    Column {
        id: block
        x: Math.max(16, (rows.width - width) / 2)
        y: 18
        width: Math.max(0, Math.min(660, rows.width - 32))
        spacing: 12
        Rectangle { width: block.width * 5 / 8; height: 14; radius: 4; color: BrelkPalette.border }
        Rectangle { width: block.width; height: 9; radius: 4; color: BrelkPalette.border }
        Rectangle { width: block.width * 3 / 8; height: 9; radius: 4; color: BrelkPalette.border }
    }
}
