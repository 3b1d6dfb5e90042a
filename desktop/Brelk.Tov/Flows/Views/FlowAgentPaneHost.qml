import QtQuick
import Brelk.Navigation

// Where the flow's agent session shows in the side pane: the session view takes this place
// once the program has one; until then the place stays empty.
Item {
    id: host

    property QtObject session: null

    Accessible.role: Accessible.Pane
    Accessible.name: Tov.text("FlowAgentTab")
}
