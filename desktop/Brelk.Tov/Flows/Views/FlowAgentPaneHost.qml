import QtQuick
import Brelk.Navigation
import Brelk.Sessions
import Brelk.SessionViews

// The flow's agent session in the side pane: the session panel (feed and composer) over the
// flow tab's session view model. The panel is made once there is a session and follows a new
// one after "Clear session".
Item {
    id: host

    property SessionTabViewModel session: null

    Accessible.role: Accessible.Pane
    Accessible.name: Tov.text("FlowAgentTab")

    Loader {
        id: panelHost
        objectName: "AgentSessionHost"
        anchors.fill: parent
        active: host.session !== null
        sourceComponent: SessionPanel {}
    }
    Binding {
        target: panelHost.item
        property: "viewModel"
        value: host.session
        when: panelHost.status === Loader.Ready
    }
}
