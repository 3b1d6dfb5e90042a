import QtQuick
import Brelk.Navigation

// Where the flow's agent session shows in the side pane. The session panel takes this place in
// a later step; until then the place holds the session and stays empty.
Item {
    id: host

    property QtObject session: null

    Accessible.role: Accessible.Pane
    Accessible.name: Tov.text("FlowAgentTab")
}
