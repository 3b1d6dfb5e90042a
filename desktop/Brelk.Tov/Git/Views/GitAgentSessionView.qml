import QtQuick
import Brelk.Sessions
import Brelk.SessionViews

// The Git agent's session as a session tab shows it, for the agent pane's loader.
Item {
    id: host

    property SessionTabViewModel session: null

    SessionTabView {
        anchors.fill: parent
        model: host.session
    }
}
