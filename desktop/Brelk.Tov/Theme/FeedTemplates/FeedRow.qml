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

    readonly property var classes: {
        const r = frame.row;
        if (r === null) return [];
        const c = ["feedRow"];
        if (r.isUser) c.push("user");
        if (r.isHookFeedback) c.push("hookFeedback");
        if (r.isSystemInstruction) c.push("instruction");
        if (r.isAgent) c.push("agent");
        if (r.isTool) c.push("tool");
        if (r.isPermission) c.push("permission");
        if (r.isBackgroundNotice) c.push("backgroundNotice");
        return c;
    }
    readonly property string templateName: FeedRowChooser.templateFor(frame.classes)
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
