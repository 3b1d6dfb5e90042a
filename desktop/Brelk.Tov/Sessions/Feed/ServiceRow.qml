import QtQuick
import QtQuick.Layouts
import Brelk as Styled
import Brelk.Theme
import Brelk.Navigation
import Brelk.Sessions
import Brelk.FeedTemplates

// The default look of a feed row: the system's own lines (model and effort changes, round ends
// with their stop reason, hook results, errors, connection failures). The line is muted; amber
// for a round or hook run that ended early, red with the error mark for an error not resolved
// yet, teal once access to the failed connection is back. Under a failed round's line stands at
// most one way out: "Open connection" while the connection's access is broken, "Retry" once the
// request can be sent again; both run commands of the row's session.
Item {
    id: service

    required property FeedRowViewModel row
    property SessionTabViewModel session: null


    implicitWidth: grid.implicitWidth + 12
    implicitHeight: grid.implicitHeight

    GridLayout {
        id: grid
        x: 6
        width: service.width - 12
        columns: 2
        rowSpacing: 0
        columnSpacing: 0

        TPathIcon {
            objectName: "ErrorMark"
            Layout.row: 0
            Layout.column: 0
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            Layout.rightMargin: 6
            classes: ["error"]
            iconKey: "ErrorIcon"
            visible: service.row.showError
        }
        TSelectableText {
            objectName: "ServiceText"
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
            classes: FeedRowChooser.serviceLineClasses(service.row.restored, service.row.interruptedEnd,
                                                        service.row.showError)
            text: service.row.serviceText
            wrapMode: TextEdit.Wrap
        }
        // Both recovery buttons share this cell; the row never offers both.
        Row {
            Layout.row: 1
            Layout.column: 1
            Layout.topMargin: 6
            visible: service.row.showRetry || service.row.repair

            Styled.Button {
                id: retry
                objectName: "RetryButton"
                text: Tov.text("Retry")
                visible: service.row.showRetry
                onClicked: if (service.session !== null && service.session.retry !== null) service.session.retry.execute(service.row.retryKey)
            }
            Styled.Button {
                id: repair
                objectName: "OpenConnectionButton"
                text: Tov.text("OpenConnection")
                visible: service.row.repair
                onClicked: if (service.session !== null && service.session.repair !== null) service.session.repair.execute()
            }
        }
    }
}
