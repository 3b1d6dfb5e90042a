import QtQuick
import Brelk.Sessions
import Brelk.FeedTemplates

// One row of a session feed. The row carries the style class "feedRow" and one class per kind
// flag it raises ("user", "hookFeedback", "instruction", "agent", "tool", "permission",
// "backgroundNotice"); the style sheet's ranking of those classes names the template that draws
// it, a service row when it has none. Only that template's elements are built. A row whose
// flags change is drawn again with its new template; what it shows open lives in the row, so
// nothing opened closes. Every row template of the module takes `row` (the FeedRowViewModel)
// and `session` (the SessionTabViewModel, or null).
Item {
    id: frame

    property FeedRowViewModel row: null
    // The session the row belongs to: its Retry and Repair commands serve the service row.
    property SessionTabViewModel session: null

    readonly property string templateName: frame.row === null
        ? ""
        : FeedRowChooser.templateFor(FeedRowChooser.rowClasses(frame.row.isUser, frame.row.isHookFeedback,
                                                               frame.row.isSystemInstruction, frame.row.isAgent,
                                                               frame.row.isTool, frame.row.isPermission,
                                                               frame.row.isBackgroundNotice))
    readonly property Item contentItem: content.item as Item
    property bool built: false

    // Builds the row's template for the row and its session, once the frame is complete.
    function build() {
        if (!frame.built) return;
        if (frame.row === null) {
            content.source = "";
            return;
        }
        content.setSource(FeedRowChooser.templateUrl(frame.templateName), { row: frame.row, session: frame.session });
    }

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight

    onTemplateNameChanged: frame.build()
    onRowChanged: frame.build()
    onSessionChanged: frame.build()
    Component.onCompleted: {
        frame.built = true;
        frame.build();
    }

    Loader {
        id: content
        objectName: "RowContent"
        width: frame.width
    }
}
